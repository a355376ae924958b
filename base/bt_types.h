// Basic types shared by every layer of the stack and its application.
#pragma once

#include <cstdint>
#include <cstring>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t BOOLEAN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Bluetooth device address, most significant byte first, as the stack keeps it everywhere.
constexpr int BD_ADDR_LEN = 6;
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
typedef UINT8* BD_ADDR_PTR;

inline void bdaddr_copy(BD_ADDR dest, const BD_ADDR src) { std::memcpy(dest, src, BD_ADDR_LEN); }
// 0 when equal, as memcmp.
inline int bdaddr_cmp(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN); }

// Fixed-size values that several layers pass around. The stack keeps classes of device, BR/EDR
// link keys and inquiry access codes most significant byte first; the HCI senders reverse them.
constexpr int DEV_CLASS_LEN = 3;
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];
constexpr int LAP_LEN = 3;
typedef UINT8 LAP[LAP_LEN];
constexpr int LINK_KEY_LEN = 16;
typedef UINT8 LINK_KEY[LINK_KEY_LEN];
constexpr int PIN_CODE_LEN = 16;
typedef UINT8 PIN_CODE[PIN_CODE_LEN];
constexpr int BT_OCTET8_LEN = 8;
typedef UINT8 BT_OCTET8[BT_OCTET8_LEN];
constexpr int BT_OCTET16_LEN = 16;
typedef UINT8 BT_OCTET16[BT_OCTET16_LEN];
// Local and remote names on the HCI: 248 bytes, NUL-terminated only when shorter.
constexpr int BD_NAME_LEN = 248;
typedef UINT8 BD_NAME[BD_NAME_LEN + 1];

// A flow specification, as QoS_Setup and the L2CAP QoS option carry it.
struct FLOW_SPEC {
  UINT8 qos_flags;
  UINT8 service_type;
  UINT32 token_rate;
  UINT32 token_bucket_size;
  UINT32 peak_bandwidth;
  UINT32 latency;
  UINT32 delay_variation;
};
