// Checks the entries of the named pipes' security descriptor. A client under a second local
// account cannot be run here (Wine has one account), so the entries themselves are the proof.
#include "os/win32/pipe_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/text.h"

namespace {

struct Ace {
  std::string type;    // "A" allow, "D" deny
  std::string rights;  // "GA" or a hexadecimal mask
  std::string trustee;
};

// Splits "D:P(A;;GA;;;SY)(...)" into its entries.
std::vector<Ace> DaclEntries(const std::string& sddl, std::string* flags) {
  std::vector<Ace> aces;
  const size_t d = sddl.find("D:");
  if (d == std::string::npos) return aces;
  size_t pos = d + 2;
  const size_t first = sddl.find('(', pos);
  *flags = sddl.substr(pos, first == std::string::npos ? std::string::npos : first - pos);
  while ((pos = sddl.find('(', pos)) != std::string::npos) {
    const size_t end = sddl.find(')', pos);
    if (end == std::string::npos) break;
    std::vector<std::string> fields;
    std::string field;
    for (char c : sddl.substr(pos + 1, end - pos - 1)) {
      if (c == ';') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    if (fields.size() == 6) aces.push_back({fields[0], fields[2], fields[5]});
    pos = end + 1;
  }
  return aces;
}

unsigned long Mask(const std::string& rights) {
  if (rights == "GA") return 0x10000000;
  if (rights.rfind("0x", 0) == 0) return std::stoul(rights, nullptr, 16);
  return 0xFFFFFFFF;  // named rights other than GA are not expected
}

TEST(PipeSecurity, AllowsLocalAccountsAndDeniesNetworkLogons) {
  const std::string sddl = os::Utf16ToUtf8(os::win32::PipeSecuritySddl());
  ASSERT_FALSE(sddl.empty());
  RecordProperty("descriptor", sddl);
  std::string flags;
  const std::vector<Ace> aces = DaclEntries(sddl, &flags);
  ASSERT_FALSE(aces.empty()) << sddl;  // a DACL with entries: never a null DACL
  EXPECT_NE(flags.find('P'), std::string::npos) << sddl;  // nothing inherited into it

  // The deny entry comes first, so that it wins over every allow entry.
  EXPECT_EQ(aces.front().type, "D") << sddl;
  EXPECT_EQ(aces.front().trustee, "NU") << sddl;
  EXPECT_EQ(aces.front().rights, "GA") << sddl;

  auto allowed = [&](const std::string& trustee) -> const Ace* {
    for (const Ace& a : aces) {
      if (a.type == "A" && a.trustee == trustee) return &a;
    }
    return nullptr;
  };
  for (const char* full : {"SY", "BA"}) {
    const Ace* a = allowed(full);
    ASSERT_NE(a, nullptr) << full << " in " << sddl;
    EXPECT_EQ(a->rights, "GA") << full;
  }
  // Interactive users read and write (and set message mode) but cannot create pipe instances.
  const Ace* iu = allowed("IU");
  ASSERT_NE(iu, nullptr) << sddl;
  const unsigned long mask = Mask(iu->rights);
  EXPECT_EQ(mask & 0x00120089ul, 0x00120089ul) << iu->rights;  // FILE_GENERIC_READ
  EXPECT_TRUE(mask & 0x2) << iu->rights;                       // FILE_WRITE_DATA
  EXPECT_TRUE(mask & 0x100) << iu->rights;                     // FILE_WRITE_ATTRIBUTES
  EXPECT_FALSE(mask & 0x4) << iu->rights;                      // FILE_CREATE_PIPE_INSTANCE

  for (const Ace& a : aces) {
    EXPECT_NE(a.trustee, "WD") << "everyone must not be admitted: " << sddl;
    EXPECT_NE(a.trustee, "AN") << sddl;
    if (a.type == "A") {
      EXPECT_NE(a.trustee, "NU") << sddl;
    }
  }
  // More than the owner: at least system, administrators and interactive users.
  EXPECT_GE(aces.size(), 4u);
}

}  // namespace
