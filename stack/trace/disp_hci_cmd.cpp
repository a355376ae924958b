// The HCI command decoder: the name of every command the trace knows, and the parameters of each
// command the host sends, one printer per parameter, read through a cursor bounded by the declared
// parameter length and the buffer's real length, whichever is smaller.
//
// Keys, PINs, OOB values and passkeys are not written into the trace (it is written at every
// start): they print as "<n bytes not shown>" or, for a passkey, as its last two digits.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/trace.h"
#include "stack/trace/defs_decoder.h"
#include "stack/trace/disp_hci_int.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// A row pairs a 16-bit opcode with its name. The opcode holds a 6-bit group above a 10-bit
// command: 0x0C1A is group 3, command 0x1A. find_opcode searches the rows by halving, so a row
// added out of order can make itself or its neighbours impossible to find.
struct OpcodeName {
  UINT16 opcode;
  const char* name;
};

// sorted by opcode
constexpr OpcodeName kOpcodeNames[] = {
    {0x0000, "HCI No Operation"},
    {0x0401, "HCI_Inquiry"},
    {0x0402, "HCI_Inquiry_Cancel"},
    {0x0403, "HCI_Periodic_Inquiry_Mode"},
    {0x0404, "HCI_Exit_Periodic_Inquiry_Mode"},
    {0x0405, "HCI_Create_Connection"},
    {0x0406, "HCI_Disconnect"},
    {0x0407, "HCI_Add_SCO_Connection"},
    {0x0408, "HCI_Create_Connection_Cancel"},
    {0x0409, "HCI_Accept_Connection_Request"},
    {0x040A, "HCI_Reject_Connection_Request"},
    {0x040B, "HCI_Link_Key_Request_Reply"},
    {0x040C, "HCI_Link_Key_Request_Negative_Reply"},
    {0x040D, "HCI_Pin_Code_Request_Reply"},
    {0x040E, "HCI_Pin_Code_Request_Negative_Reply"},
    {0x040F, "HCI_Change_Connection_Packet_Type"},
    {0x0411, "HCI_Authentication_Requested"},
    {0x0413, "HCI_Set_Connection_Encryption"},
    {0x0415, "HCI_Change_Connection_Link_Key"},
    {0x0417, "HCI_Master_Link_Key"},
    {0x0419, "HCI_Remote_Name_Request"},
    {0x041A, "HCI_Remote_Name_Request_Cancel"},
    {0x041B, "HCI_Read_Remote_Supported_Features"},
    {0x041C, "HCI_Read_Remote_Extended_Features"},
    {0x041D, "HCI_Read_Remote_Version_Information"},
    {0x041F, "HCI_Read_Clock_Offset"},
    {0x0420, "HCI_Read_LMP_Handle"},
    {0x0428, "HCI_Setup_Synchronous_Connection"},
    {0x0429, "HCI_Accept_Synchronous_Connection_Request"},
    {0x042A, "HCI_Reject_Synchronous_Connection_Request"},
    {0x042B, "HCI_IO_Capability_Response"},
    {0x042C, "HCI_User_Confirmation_Request_Reply"},
    {0x042D, "HCI_User_Confirmation_Request_Neg_Reply"},
    {0x042E, "HCI_User_Passkey_Request_Reply"},
    {0x042F, "HCI_User_Passkey_Request_Neg_Reply"},
    {0x0430, "HCI_Remote_OOB_Data_Request_Reply"},
    {0x0433, "HCI_Remote_OOB_Data_Request_Negative_Reply"},
    {0x0434, "HCI_IO_Capability_Request_Negative_Reply"},
    {0x0435, "HCI_Create_Physical_Link"},
    {0x0436, "HCI_Accept_Physical_Link"},
    {0x0437, "HCI_Disconnect_Physical_Link"},
    {0x0438, "HCI_Create_Logical_Link"},
    {0x0439, "HCI_Accept_Logical_Link"},
    {0x043A, "HCI_Disconnect_Logical_Link"},
    {0x043B, "HCI_Logical_Link_Cancel"},
    {0x043C, "HCI_Flow_Spec_Modify"},
    {0x043D, "HCI_Enhanced_Setup_Synchronous_Connection"},
    {0x043E, "HCI_Enhanced_Accept_Synchronous_Connection"},
    {0x0801, "HCI_Hold_Mode"},
    {0x0803, "HCI_Sniff_Mode"},
    {0x0804, "HCI_Exit_Sniff_Mode"},
    {0x0805, "HCI_Park_Mode\\HCI_Park_State"},
    {0x0806, "HCI_Exit_Park_Mode\\HCI_Exit_Park_State"},
    {0x0807, "HCI_QoS_Setup"},
    {0x0809, "HCI_Role_Discovery"},
    {0x080B, "HCI_Switch_Role"},
    {0x080C, "HCI_Read_Link_Policy_Settings"},
    {0x080D, "HCI_Write_Link_Policy_Settings"},
    {0x080E, "HCI_Read_Default_Link_Policy_Settings"},
    {0x080F, "HCI_Write_Default_Link_Policy_Settings"},
    {0x0810, "HCI_Flow_Specification"},
    {0x0811, "HCI_Sniff_Subrating"},
    {0x0C01, "HCI_Set_Event_Mask"},
    {0x0C03, "HCI_Reset"},
    {0x0C05, "HCI_Set_Event_Filter"},
    {0x0C08, "HCI_Flush"},
    {0x0C09, "HCI_Read_Pin_Type"},
    {0x0C0A, "HCI_Write_Pin_Type"},
    {0x0C0B, "HCI_Create_New_Unit_Key"},
    {0x0C0D, "HCI_Read_Stored_Link_Key"},
    {0x0C11, "HCI_Write_Stored_Link_Key"},
    {0x0C12, "HCI_Delete_Stored_Link_Key"},
    {0x0C13, "HCI_Change_Local_Name\\HCI_Write_Local_Name"},
    {0x0C14, "HCI_Read_Local_Name"},
    {0x0C15, "HCI_Read_Connection_Accept_Timeout"},
    {0x0C16, "HCI_Write_Connection_Accept_Timeout"},
    {0x0C17, "HCI_Read_Page_Timeout"},
    {0x0C18, "HCI_Write_Page_Timeout"},
    {0x0C19, "HCI_Read_Scan_Enable"},
    {0x0C1A, "HCI_Write_Scan_Enable"},
    {0x0C1B, "HCI_Read_PageScan_Activity"},
    {0x0C1C, "HCI_Write_PageScan_Activity"},
    {0x0C1D, "HCI_Read_InquiryScan_Activity"},
    {0x0C1E, "HCI_Write_InquiryScan_Activity"},
    {0x0C1F, "HCI_Read_Authentication_Enable"},
    {0x0C20, "HCI_Write_Authentication_Enable"},
    {0x0C21, "HCI_Read_Encryption_Mode"},
    {0x0C22, "HCI_Write_Encryption_Mode"},
    {0x0C23, "HCI_Read_Class_Of_Device"},
    {0x0C24, "HCI_Write_Class_Of_Device"},
    {0x0C25, "HCI_Read_Voice_Settings"},
    {0x0C26, "HCI_Write_Voice_Settings"},
    {0x0C27, "HCI_Read_Automatic_Flush_Timeout"},
    {0x0C28, "HCI_Write_Automatic_Flush_Timeout"},
    {0x0C29, "HCI_Read_Num_Broadcast_Retransmissions"},
    {0x0C2A, "HCI_Write_Num_Broadcast_Retransmissions"},
    {0x0C2B, "HCI_Read_Hold_Mode_Activity"},
    {0x0C2C, "HCI_Write_Hold_Mode_Activity"},
    {0x0C2D, "HCI_Read_Transmit_Power_Level"},
    {0x0C2E, "HCI_Read_SCO_Flow_Control_Enable"},
    {0x0C2F, "HCI_Write_SCO_Flow_Control_Enable"},
    {0x0C31, "HCI_Set_Host_Controller_To_Host_Flow_Control"},
    {0x0C33, "HCI_Host_Buffer_Size"},
    {0x0C35, "HCI_Host_Num_Of_Completed_Packets"},
    {0x0C36, "HCI_Read_Link_Supervision_Timeout"},
    {0x0C37, "HCI_Write_Link_Supervision_Timeout"},
    {0x0C38, "HCI_Read_Number_Of_Supported_IAC"},
    {0x0C39, "HCI_Read_Current_IAC_LAP"},
    {0x0C3A, "HCI_Write_Current_IAC_LAP"},
    {0x0C3B, "HCI_Read_Page_Scan_Period_Mode"},
    {0x0C3C, "HCI_Write_Page_Scan_Period_Mode"},
    {0x0C3D, "HCI_Read_Page_Scan_Mode"},
    {0x0C3E, "HCI_Write_Page_Scan_Mode"},
    {0x0C3F, "HCI_Set_AFH_Host_Channel_Classification"},
    {0x0C42, "HCI_Read_Inquiry_Scan_Type"},
    {0x0C43, "HCI_Write_Inquiry_Scan_Type"},
    {0x0C44, "HCI_Read_Inquiry_Mode"},
    {0x0C45, "HCI_Write_Inquiry_Mode"},
    {0x0C46, "HCI_Read_Page_Scan_Type"},
    {0x0C47, "HCI_Write_Page_Scan_Type"},
    {0x0C48, "HCI_Read_AFH_Channel_Assessment_Mode"},
    {0x0C49, "HCI_Write_AFH_Channel_Assessment_Mode"},
    {0x0C51, "HCI_Read_Extended_Inquiry_Result"},
    {0x0C52, "HCI_Write_Extended_Inquiry_Result"},
    {0x0C53, "Refresh_Encryption_Key"},
    {0x0C55, "HCI_Read_Simple_Pairing_Mode"},
    {0x0C56, "HCI_Write_Simple_Pairing_Mode"},
    {0x0C57, "HCI_Read_Local_OOB_Data"},
    {0x0C58, "HCI_Read_Inquiry_Response_Tx_Power_Level"},
    {0x0C59, "HCI_Write_Inquiry_Tx_Power_Level"},
    {0x0C5A, "HCI_Read_Default_Erroneous_Data_Reporting"},
    {0x0C5B, "HCI_Write_Default_Erroneous_Data_Reporting"},
    {0x0C5F, "HCI_Enhanced_Flush"},
    {0x0C60, "HCI_Send_Keypress_Notification"},
    {0x0C61, "HCI_Read_Logical_Link_Accept_Timeout"},
    {0x0C62, "HCI_Write_Logical_Link_Accept_Timeout"},
    {0x0C63, "HCI_Set_Event_Mask_Page_2"},
    {0x0C64, "HCI_Read_Location_Data"},
    {0x0C65, "HCI_Write_Location_Data"},
    {0x0C66, "HCI_Read_Flow_Control_Mode"},
    {0x0C67, "HCI_Write_Flow_Control_Mode"},
    {0x0C69, "HCI_Read_BE_Flush_Tout"},
    {0x0C6A, "HCI_Write_BE_Flush_Tout"},
    {0x0C6B, "HCI_Short_Range_Mode"},
    {0x0C6C, "HCI_LE_Read_Host_Supported"},
    {0x0C6D, "HCI_LE_Write_Host_Supported"},
    {0x0C6E, "HCI_Set_Mws_Channel_Parameters"},
    {0x0C6F, "HCI_Set_External_Frame_Configuration"},
    {0x0C70, "HCI_Set_Mws_Signaling"},
    {0x0C71, "HCI_Set_Mws_Transport_Layer"},
    {0x0C72, "HCI_Set_Mws_Scan_Frequency_Table"},
    {0x0C73, "HCI_Set_Mws_Pattern_Configuration"},
    {0x1001, "HCI_Read_Local_Version_Info"},
    {0x1002, "HCI_Read_Local_Supported_Commands"},
    {0x1003, "HCI_Read_Local_Supported_Features"},
    {0x1004, "HCI_Read_Local_Extended_Features"},
    {0x1005, "HCI_Read_Buffer_Size"},
    {0x1007, "HCI_Read_Country_Code"},
    {0x1009, "HCI_Read_BD_Addr"},
    {0x100A, "HCI_Read_Data_Block_Size"},
    {0x100B, "HCI_Read_Local_Supported_Codecs"},
    {0x1401, "HCI_Read_Failed_Contact_Counter"},
    {0x1402, "HCI_Reset_Failed_Contact_Counter"},
    {0x1403, "HCI_Get_Link_Quality\\HCI_Read_Link_Quality"},
    {0x1405, "HCI_Read_RSSI"},
    {0x1406, "HCI_Read_AFH_Channel_Map"},
    {0x1407, "HCI_Read_Clock"},
    {0x1408, "HCI_Read_Encryption_Key_Size"},
    {0x1409, "HCI_Read_Local_AMP_Info"},
    {0x140A, "HCI_Read_Local_AMP_Assoc"},
    {0x140B, "HCI_Write_Remote_AMP_Assoc"},
    {0x140C, "HCI_Get_Mws_Transport_Layer_Configuration"},
    {0x140D, "HCI_Set_Triggered_Clock_Capture"},
    {0x1801, "HCI_Read_Loopback_Mode"},
    {0x1802, "HCI_Write_Loopback_Mode"},
    {0x1803, "HCI_Enable_Device_Under_Test_Mode"},
    {0x1804, "HCI_Write_Simple_Pairing_Debug_Mode"},
    {0x2001, "HCI_LE_Set_Event_Mask"},
    {0x2002, "HCI_LE_Read_Buffer_Size"},
    {0x2003, "HCI_LE_Read_Local_Feature_Supported"},
    {0x2004, "HCI_LE_Write_Local_Feature_Supported"},
    {0x2005, "HCI_LE_Write_random_Address"},
    {0x2006, "HCI_LE_Write_Advertising_Parameters"},
    {0x2007, "HCI_LE_Read_Advertising_Channel_TX_Power"},
    {0x2008, "HCI_LE_Write_Advertising_Data"},
    {0x2009, "HCI_LE_Set_Scan_Response"},
    {0x200A, "HCI_LE_Write_Advertising_Enable"},
    {0x200B, "HCI_LE_Write_Scan_Parameters"},
    {0x200C, "HCI_LE_Write_Scan_Enable"},
    {0x200D, "HCI_LE_Create_LL_Connection"},
    {0x200E, "HCI_LE_LL_Create_Connection_Cancel"},
    {0x200F, "HCI_LE_Read_White_List_Size"},
    {0x2010, "HCI_LE_Clear_White_List"},
    {0x2011, "HCI_LE_Add_White_List"},
    {0x2012, "HCI_LE_Remove_From_White_List"},
    {0x2013, "HCI_LE_Update_LL_Connection_Parameters"},
    {0x2014, "HCI_LE_Set_Host_Channel_Classification"},
    {0x2015, "HCI_LE_Read Channel_Classification"},
    {0x2016, "HCI_LE_Read_Remote_Feature_Support"},
    {0x2017, "HCI_LE_Encrypt"},
    {0x2018, "HCI_LE_Rand"},
    {0x2019, "HCI_BLE_Start_Encryption"},
    {0x201A, "HCI_LE_Long_Term_Key_Request_Reply"},
    {0x201B, "HCI_LE_Long_Term_Key_Requested_Negative_Reply"},
    {0x201C, "HCI_LE_Read_Supported_States"},
    {0x201D, "HCI_LE_Receiver_Test"},
    {0x201E, "HCI_LE_Transmitter_Test"},
    {0x201F, "HCI_BLE_Test_End"},
    {0x2020, "HCI_LE_Remote_Connection_Parameter_Request_Reply"},
    {0x2021, "HCI_LE_Remote_Connection_Parameter_Request_Negative_Reply"},
    {0x2022, "HCI_LE_Set_Data_Length"},
    {0x2023, "HCI_LE_Read_Dflt_Data_Length"},
    {0x2024, "HCI_LE_Write_Dflt_Data_Length"},
    {0x2027, "HCI_LE_Add_Dev_Resolving_List"},
    {0x2028, "HCI_LE_Rm_Dev_Resolving_List"},
    {0x2029, "HCI_LE_Clear_Resolving_List"},
    {0x202A, "HCI_LE_Read_Resolving_List_Size"},
    {0x202B, "HCI_LE_Read_Resolvable_Addr_Peer"},
    {0x202C, "HCI_LE_Read_Resolvable_Addr_Local"},
    {0x202D, "HCI_LE_Set_Addr_Resolution_Enable"},
    {0x202E, "HCI_LE_Rand_Priv_Addr_Timout"},
    {0xFCD0, "LM_Disconnect"},
    {0xFCD1, "LM_Authentication_Requested"},
    {0xFCD2, "LM_Set_Connection_Encryption"},
    {0xFCD6, "LM_Change_Conn_Packet_Type"},
    {0xFCD7, "LM_Remote_Name_Request"},
    {0xFCD8, "LM_Read_Rmt_Features"},
    {0xFCD9, "LM_Read_Rmt_Version_Info"},
    {0xFCDA, "LM_Read_Rmt_Timing_Accuracy"},
    {0xFCDB, "LM_Read_Clock_Offset"},
    {0xFCE1, "LM_Sco_Link_Request_1"},
    {0xFCE2, "LM_Sco_Link_Request_2"},
    {0xFCE3, "LM_Sco_Link_Request_3"},
    {0xFCE5, "LM_Sco_Change_1"},
    {0xFCE6, "LM_Sco_Change_2"},
    {0xFCE7, "LM_Sco_Change_3"},
    {0xFCE9, "BLE META VSC"},
    {0xFCEA, "LM_Sco_Remove_2"},
    {0xFCEB, "LM_Sco_Remove_3"},
    {0xFCF1, "LM_Max_Slots"},
    {0xFCF2, "LM_Max_Slots_Request"},
    {0xFCFF, "LM_Setup_Complete"},
    {0xFD00, "LM_Send_Lmp_Frame"},
    {0xFD01, "LM_Recv_Lmp_Frame"},
    {0xFD02, "LM_HCIT_Error"},
    {0xFD03, "LM_Per_Inq_Tout"},
    {0xFD04, "LM_Inq_Scan_Tout"},
    {0xFD05, "LM_Page_Tout"},
    {0xFD06, "LM_Reset_Tout"},
    {0xFD07, "LM_Mandatory_Pscan_Tout"},
    {0xFD08, "LM_Acl_Start_Trans"},
    {0xFD09, "LM_Acl_Host_Reply"},
    {0xFD0A, "LM_Acl_Timeout"},
    {0xFD0B, "LM_Acl_Tx_Comp"},
    {0xFD0C, "LM_Hcid_Suspended"},
    {0xFD0D, "LM_Acl_Failed"},
    {0xFD0E, "LM_HCI_Command"},
    {0xFD0F, "HCI_Event"},
    {0xFD10, "HCI_Up_Data"},
    {0xFD11, "HCI_Dn_Data"},
    {0xFD54, "BLE_MULTI_ADV_VSC"},
};

// The highest value six bits can hold, which covers opcodes 0xFC00 to 0xFFFF.
constexpr UINT16 kOgfVendor = 0x3F;
// The one opcode with a named constant here. Its case in command_params is also the one that
// returns kUnchecked.
constexpr UINT16 kOpWriteEir = 0x0C52;
// Advertising and scan response commands carry a data field of this fixed width, however few of
// its bytes the length byte says are in use.
constexpr int kAdvDataLen = 31;
constexpr int kLinkKeyLen = 16;
// Upper limit on the fragment bytes printed for one command. The field before the fragment counts
// what remains of the whole association, which can span several commands.
constexpr int kAmpAssocMax = 248;

// What a command's parameter layout asks of the frame.
enum class Layout {
  kChecked,    // parameters printed; the length check follows
  kUnchecked,  // parameters printed; no length check
  kUnknown,    // no layout: the unknown-command line, no length check
};

// Listed in the order of the standard's payload values, 0 for the first and 7 for the last. The
// count of 8 passed along with the table at its use must change if a row is added.
const char* const kTestPayloadNames[] = {"Pseudo-Random bit sequence 9",         "Pattern of alternating bits 11110000",
                                         "Pattern of alternating bits 10101010", "Pseudo-Random bit sequence 15",
                                         "Pattern of All 1 bits",                "Pattern of All 0 bits",
                                         "Pattern of alternating bits 00001111", "Pattern of alternating bits 0101"};


// The LAP is three bytes, the same size as a class of device, so that printer serves for it.
// Periodic inquiry ends with these same five bytes after its two period lengths.
void inquiry(DispCursor& c) {
  DispDevClass("LAP", c);
  DispU8("Inquiry Length (units 1.28 secs)", c);
  DispU8("Number of Responses", c);
}

// the synchronous connection parameters after the handle or address
void sync_params(DispCursor& c, const char* voice_label) {
  DispU32("Transmit Bandwidth", c);
  DispU32("Receive Bandwidth", c);
  DispU16("Maximum Latency", c);
  // Same two bytes in both commands, but the setup command calls them voice settings and the
  // accept command content format, so the caller supplies the label.
  DispU16(voice_label, c);
  DispU8("Retransmission Effort", c);
  DispScoPacketTypes("Packet Types", c);
}

// The fields common to the enhanced setup and accept commands, in wire order. They come to 57
// bytes in the standard: 59 with the two-byte handle in front, 63 with the six-byte address. Since
// the printers share one cursor, a field left out or swapped would shift the fields after it.
void enhanced_sync(DispCursor& c) {
  DispU32("Transmit Bandwidth", c);
  DispU32("Receive Bandwidth", c);
  DispCodingFormat("Transmit Coding Format", c);
  DispCodingFormat("Receive Coding Format", c);
  DispU16("Tx Codec Frame Size", c);
  DispU16("Rx Codec Frame Size", c);
  DispU32("Input Bandwidth", c);
  DispU32("Output Bandwidth", c);
  DispCodingFormat("Input Coding Format", c);
  DispCodingFormat("Output Coding Format", c);
  DispU16("Input Coded Data Size", c);
  DispU16("Output Coded Data Size", c);
  DispPcmFormat("Input PCM Data Format", c);
  DispPcmFormat("Output PCM Data Format", c);
  DispU8("Input PCM Payload MSB Position", c);
  DispU8("Output PCM Payload MSB Position", c);
  DispDataPath("Input Data Path", c);
  DispDataPath("Output Data Path", c);
  DispU8("Input Transport Unit Size", c);
  DispU8("Output Transport Unit Size", c);
  DispU16("Max Latency", c);
  DispScoPacketTypes("Packet Types", c);
  // Here the effort follows the packet types, while in sync_params it comes before them. The two
  // layouts cannot be merged without misreading one of the commands.
  DispU8("Retransmission Effort", c);
}

// The key's length byte is not next to the key: the type byte lies between them. A length of 32
// makes 1 + 1 + 1 + 32 = 35 parameter bytes.
void physical_link_key(DispCursor& c) {
  DispU8("Physical Link Handle", c);
  // Keeps the place of the length byte, because the printer below moves the cursor past it and
  // returns nothing used here.
  const UINT8* key_len = c.p;
  DispU8("Link Key Length", c);
  DispU8("Link Key Type", c);
  // If the cursor ran short, the byte at key_len may lie outside the parameters, so it is read
  // only after this test.
  if (!c.short_read) DispSecret("Link Key", c, key_len[0]);
}


// The first label goes to the first two bytes. Callers therefore name the fields in wire order,
// which for hold, sniff and beacon intervals is maximum before minimum.
void two_u16(DispCursor& c, const char* a, const char* b) {
  DispU16(a, c);
  DispU16(b, c);
}

// Seven 16-bit fields, 14 bytes, shared by the LE connection update and the reply to a remote
// parameter request. Only the interval labels differ between the two.
void conn_params(DispCursor& c, const char* min, const char* max) {
  DispU16("Connection Handle", c);
  DispU16(min, c);
  DispU16(max, c);
  DispU16("Conn Latency", c);
  DispU16("Conn Timeout", c);
  DispU16("Minimum CE Length", c);
  DispU16("Maximum CE Length", c);
}

// Runs the printers for one opcode, each taking its bytes from the shared cursor. On return
// DispHciCmd compares the cursor with the declared end, so a case must consume exactly the bytes
// its command defines. A field missing here would show up as a length error on good commands. The
// declared length in len may be larger than what the cursor can reach.
Layout command_params(UINT16 opcode, DispCursor& c, int len) {
  switch (opcode) {
    // link control
    case 0x0401:
      inquiry(c);
      break;
    case 0x0403:
      DispU16("Max Period Length (units 1.28 secs)", c);
      DispU16("Min Period Length (units 1.28 secs)", c);
      // The inquiry fields follow the two period lengths, giving 4 + 5 = 9 bytes in all.
      inquiry(c);
      break;
    case 0x0405:
      DispBdAddr("BD_ADDR of remote device", c);
      DispAclPacketTypes("Packet Types Supported", c);
      DispU8("Page Scan Repetition Mode", c);
      DispU8("Page Scan Mode(BT1.1) / Reserved(BT1.2)", c);
      DispU16("Clock Offset", c);
      DispU8("Allow Role Switch", c);
      break;
    case 0x0406:
    // An LE command, grouped here because its layout is the same: a handle and then a reason.
    case 0x2021:
      disp_handle(c);
      DispU8("Reason", c);
      break;
    case 0x0407:
      disp_handle(c);
      DispScoPacketTypes("Packet Types", c);
      break;
    // These commands consist of the six-byte address alone. A command that gains a further field
    // needs a case of its own, or the length check will report it.
    case 0x0408:
    case 0x040C:
    case 0x040E:
    case 0x041A:
    case 0x042C:
    case 0x042D:
    case 0x042F:
    case 0x0433:
      disp_remote(c);
      break;
    case 0x0409:
      disp_remote(c);
      DispU8("Role", c);
      break;
    case 0x040A:
    case 0x042A:
    case 0x0434:
      disp_remote(c);
      DispU8("Reason", c);
      break;
    case 0x040B:
      disp_remote(c);
      DispSecret("Link Key", c, kLinkKeyLen);
      break;
    case 0x040D: {
      DispBdAddr("BD_ADDR of pin code device", c);
      // The count is 0 if its byte is missing, so the PIN printer is never handed a length that
      // was not read from the packet.
      const int pin_len = disp_count_byte("PIN Length", c);
      DispPinCode("PIN Code", c, pin_len);
      break;
    }
    case 0x040F:
      disp_handle(c);
      DispAclPacketTypes("Packet Types", c);
      break;
    // Commands from several groups whose single parameter is the two-byte connection handle.
    case 0x0411:
    case 0x0415:
    case 0x041B:
    case 0x041D:
    case 0x041F:
    case 0x0420:
    case 0x0804:
    case 0x0806:
    case 0x0809:
    case 0x080C:
    case 0x0C08:
    case 0x0C27:
    case 0x0C36:
    case 0x0C53:
    case 0x1401:
    case 0x1402:
    case 0x1403:
    case 0x1405:
    case 0x1406:
    case 0x1408:
    case 0x2015:
    case 0x2016:
    case 0x201B:
      disp_handle(c);
      break;
    case 0x0413:
      disp_handle(c);
      DispEnabled("Encryption Enable", c);
      break;
    case 0x0417:
      DispU8("Key Flag", c);
      break;
    case 0x0419:
      disp_remote(c);
      DispU8("Page Scan Repetition Mode", c);
      DispU8("Page Scan Mode(BT1.1) / Reserved(BT1.2)", c);
      DispU16("Clock Offset", c);
      break;
    case 0x041C:
      disp_handle(c);
      DispU8("Page Number", c);
      break;
    case 0x0428:
      disp_handle(c);
      // The handle and the shared block make 2 + 15 = 17 bytes. The accept command below has the
      // address instead and comes to 21.
      sync_params(c, "Voice Settings");
      break;
    case 0x0429:
      disp_remote(c);
      sync_params(c, "Content Format");
      break;
    case 0x042B:
      disp_remote(c);
      disp_io_cap(c);
      break;
    case 0x042E:
      disp_remote(c);
      // Goes through disp_passkey rather than DispU32, which would put the whole number into the
      // trace.
      disp_passkey("Numeric Value", c);
      break;
    case 0x0430:
      disp_remote(c);
      disp_oob_c_r(c);
      break;
    case 0x0435:
    case 0x0436:
      physical_link_key(c);
      break;
    case 0x0437:
      DispU8("Physical Link Handle", c);
      DispU8("Reason", c);
      break;
    case 0x0438:
    case 0x0439:
      DispU8("Physical Link Handle", c);
      // The standard places the transmit flow specification before the receive one. The flag 1 or
      // 0 tells the printer which of the two it is showing, so the order of these calls matters.
      DispExtFlowSpec(1, c);
      DispExtFlowSpec(0, c);
      break;
    case 0x043A:
      DispU16("Logical Link Handle", c);
      break;
    case 0x043B:
      DispU8("Physical Link Handle", c);
      DispU8("Tx Flow Spec ID", c);
      break;
    case 0x043C:
      DispU16("Connection/Logical Link Handle", c);
      DispExtFlowSpec(1, c);
      DispExtFlowSpec(0, c);
      break;
    case 0x043D:
      disp_handle(c);
      // Setup and accept differ just in their first field, a handle here and an address in the
      // next case.
      enhanced_sync(c);
      break;
    case 0x043E:
      disp_remote(c);
      enhanced_sync(c);
      break;

    // link policy
    case 0x0801:
      disp_handle(c);
      two_u16(c, "Hold Mode Max Interval", "Hold Mode Min Interval");
      break;
    case 0x0803:
      disp_handle(c);
      two_u16(c, "Sniff Max Interval", "Sniff Min Interval");
      two_u16(c, "Sniff Attempt", "Sniff Timeout");
      break;
    case 0x0805:
      disp_handle(c);
      two_u16(c, "Beacon Max Interval", "Beacon Min Interval");
      break;
    case 0x0807:
      disp_handle(c);
      disp_qos(c);
      break;
    case 0x080B:
      disp_remote(c);
      DispU8("Role", c);
      break;
    case 0x080D:
      disp_handle(c);
      DispLinkPolicy("Link Policy Settings", c);
      break;
    case 0x080F:
      DispLinkPolicy("Default Link Policy Settings", c);
      break;
    case 0x0810:
      disp_handle(c);
      disp_flow_spec(c);
      break;
    case 0x0811:
      disp_handle(c);
      DispU16("Maximum Latency", c);
      two_u16(c, "Minimum Remote Timeout", "Minimum Local Timeout");
      break;

    // controller and baseband
    case 0x0C01:
      DispRevBytes8("Event Mask", c);
      break;
    case 0x0C05:
      DispEventFilter(c);
      break;
    case 0x0C0A:
      DispU8("PIN Type", c);
      break;
    case 0x0C0D:
      DispBdAddr("BD_ADDR", c);
      DispU8("Read All Flag", c);
      break;
    case 0x0C11: {
      const int n = disp_count_byte("Num Keys", c);
      // The group size has to equal what the lambda consumes, here a 6-byte address and a 16-byte
      // key. Two keys give 1 + 2 * 22 = 45 parameter bytes.
      disp_groups(c, n, 6 + kLinkKeyLen, [](int i, DispCursor& g) {
        // The DispIndexed temporary lives until the end of the full expression, so its text is
        // valid during this call. A pointer to it kept beyond the statement would dangle.
        DispBdAddr(DispIndexed("BD Addr [%d]", i).text, g);
        DispSecret(DispIndexed("Link Key[%d]", i).text, g, kLinkKeyLen);
      });
      break;
    }
    case 0x0C12:
      DispBdAddr("BD_ADDR", c);
      DispU8("Delete All Flag", c);
      break;
    case 0x0C13:
      DispName248("Local Name", c);
      break;
    case 0x0C16:
      DispU16("Conn Accept Timeout", c);
      break;
    case 0x0C18:
      DispU16("Page Timeout", c);
      break;
    case 0x0C1A:
      DispU8("Scan Enable", c);
      break;
    case 0x0C1C:
      two_u16(c, "Page Scan Interval", "Page Scan Window");
      break;
    case 0x0C1E:
      two_u16(c, "Inquiry Scan Interval", "Inquiry Scan Window");
      break;
    case 0x0C20:
      DispU8("Authentication Enable", c);
      break;
    case 0x0C22:
      DispU8("Encryption Mode", c);
      break;
    case 0x0C24:
      DispDevClass("Class of Device", c);
      break;
    case 0x0C26:
      DispU16("Voice Setting", c);
      break;
    case 0x0C28:
      disp_handle(c);
      DispU16("Flush Timeout", c);
      break;
    case 0x0C2A:
      DispU8("Num Broadcast Retransmissions", c);
      break;
    case 0x0C2C:
      DispU8("Hold Mode Activity", c);
      break;
    case 0x0C2D:
      disp_handle(c);
      DispU8("Type", c);
      break;
    case 0x0C2F:
      DispEnabled("SCO Flow Control Enable", c);
      break;
    case 0x0C31:
      DispU8("Flow Control Enable", c);
      break;
    case 0x0C33:
      DispU16("Host ACL Data Packet Length", c);
      DispU8("Host Synchronous Data Packet Length", c);
      DispU16("Host Total Num ACL Data Packets", c);
      DispU16("Host Total Num Synchronous Data Packets", c);
      break;
    case 0x0C35: {
      const int n = disp_count_byte("Num Handles", c);
      // Handle and packet count alternate on the wire, so a group is the pair of them: 2 + 2 = 4
      // bytes.
      disp_groups(c, n, 4, [](int i, DispCursor& g) {
        DispU16(DispIndexed("Connection Handle [%d]", i).text, g);
        DispU16(DispIndexed("Num Completed Pkts [%d]", i).text, g);
      });
      break;
    }
    case 0x0C37:
      disp_handle(c);
      DispU16("Link Supervision Timeout", c);
      break;
    case 0x0C3A: {
      const int n = disp_count_byte("Num IAC", c);
      // An access code is a three-byte LAP, printed like the one in inquiry, hence groups of 3.
      disp_groups(c, n, 3, [](int i, DispCursor& g) { DispDevClass(DispIndexed("LAP [%d]", i).text, g); });
      break;
    }
    case 0x0C3C:
      DispU8("Page Scan Period Mode", c);
      break;
    case 0x0C3E:
      DispU8("Page Scan Mode", c);
      break;
    case 0x0C3F:
      DispRevBytes10("AFH Host Channel Classification", c);
      break;
    case 0x0C43:
      DispU8("Inquiry Scan Type", c);
      break;
    case 0x0C45:
      DispU8("Inquiry Mode", c);
      break;
    case 0x0C47:
      DispU8("Page Scan Type", c);
      break;
    case 0x0C49:
      DispU8("AFH Channel Assessment Mode", c);
      break;
    case kOpWriteEir:
      DispU8("FEC Required", c);
      DispEir(c, DISP_EIR_LEN);
      // Returning here skips the closing break and its kChecked result, so the cursor's position
      // is not compared with the declared length for this command.
      return Layout::kUnchecked;
    case 0x0C56:
      DispU8("Simple Pairing Mode", c);
      break;
    case 0x0C59:
      DispS8("TX Power", c);
      break;
    case 0x0C5B:
      DispU8("Erroneous Data Reporting", c);
      break;
    case 0x0C5F:
      disp_handle(c);
      DispU8("Packet Type", c);
      break;
    case 0x0C60:
      disp_remote(c);
      DispKeypress("Notification Type", c);
      break;
    case 0x0C62:
      DispU16("Logical Link Accept Timeout", c);
      break;
    case 0x0C63:
      DispRevBytes8("Event Mask Page 2", c);
      break;
    case 0x0C65:
      disp_location(c);
      break;
    case 0x0C67:
      DispU8("Flow Control Mode", c);
      break;
    case 0x0C6D:
      disp_le_host(c);
      break;
    case 0x0C6E:
      DispU8("MWS Channel Enable", c);
      two_u16(c, "MWS RX Center Frequency", "MWS TX Center Frequency");
      two_u16(c, "MWS RX Channel Bandwidth", "MWS TX Channel Bandwidth");
      DispU8("MWS Channel Type", c);
      break;
    case 0x0C6F: {
      DispU16("External frame duration in us", c);
      DispS16("External frame offset in us", c);
      DispU16("External frame jitter in us", c);
      // The number of periods the command claims. It can be greater than the bytes behind it
      // allow, so the loops below run to fit instead.
      const int n = disp_count_byte("Number periods", c);
      // durations of every period first, then their types
      const int fit = std::min<int>(n, static_cast<int>((c.end - c.p) / 3));
      // The labels count periods from 1, so the loop does too. The durations and the types form
      // two separate runs, which is why disp_groups, made for records that lie together, is not
      // used here.
      for (int i = 1; i <= fit; ++i) DispMwsPeriodDuration(i, c);
      for (int i = 1; i <= fit; ++i) DispMwsPeriodType(i, c);
      // Stopping the loops early leaves no mark on the cursor, so it is set by hand. Four periods
      // need 12 bytes; with 10 left, fit is 3 and the length error line follows.
      if (fit < n) c.short_read = true;
      break;
    }
    case 0x0C70:
      // Fifteen 16-bit values, 30 bytes, printed in the order of this list. Moving a label would
      // attach it to another field's value.
      for (const char* label :
           {"MWS_RX_ASSERT_OFFSET", "MWS_RX_ASSERT_JITTER", "MWS_RX_DEASSERT_OFFSET", "MWS_RX_DEASSERT_JITTER",
            "MWS_TX_ASSERT_OFFSET", "MWS_TX_ASSERT_JITTER", "MWS_TX_DEASSERT_OFFSET", "MWS_TX_DEASSERT_JITTER",
            "MWS_PATTERN_ASSERT_OFFSET", "MWS_PATTERN_ASSERT_JITTER", "MWS_INACTIVITY_DURATION_ASSERT_OFFSET",
            "MWS_INACTIVITY_DURATION_ASSERT_JITTER", "MWS_SCAN_FREQUENCY_ASSERT_OFFSET",
            "MWS_SCAN_FREQUENCY_ASSERT_JITTER", "MWS_PRIORITY_ASSERT_OFFSET_REQUEST"})
        DispU16(label, c);
      break;
    case 0x0C71:
      DispU8("Transport Layer ID", c);
      DispU32("To MWS Baud Rate", c);
      DispU32("From MWS Baud Rate", c);
      break;
    case 0x0C72: {
      const int n = disp_count_byte("Number scan frequency", c);
      // Each range is a low and a high frequency of two bytes apiece. Three ranges make 1 + 3 * 4
      // = 13 parameter bytes.
      disp_groups(c, n, 4, [](int i, DispCursor& g) {
        DispU16(DispIndexed("Scan Frequency %d Low", i).text, g);
        DispU16(DispIndexed("Scan Frequency %d High", i).text, g);
      });
      break;
    }
    case 0x0C73: {
      DispU8("Pattern index", c);
      const int n = disp_count_byte("Number of intervals", c);
      // An interval is a two-byte duration followed directly by its one-byte type, so the pair can
      // be handled as a group of 3, unlike the periods of 0x0C6F.
      disp_groups(c, n, 3, [](int i, DispCursor& g) {
        DispU16(DispIndexed("Interval Duration %d", i).text, g);
        DispMwsIntervalType(i, g);
      });
      break;
    }

    // informational, status and testing
    case 0x1004:
      DispU8("Page Number", c);
      break;
    case 0x1407:
      disp_handle(c);
      DispU8("Which Clock", c);
      break;
    case 0x140A:
      DispU8("Physical Link Handle", c);
      DispU16("Length So Far", c);
      DispU16("AMP Assoc Length", c);
      break;
    case 0x140B: {
      DispU8("Physical Link Handle", c);
      DispU16("Length So Far", c);
      // Saved before the printer steps over it, since the value is needed again as the size of the
      // fragment.
      const UINT8* remaining = c.p;
      DispU16("AMP Assoc Remaining Length", c);
      // The two length bytes are read again only if they were there. Bytes 0x58 0x02 give 88 + 512
      // = 600, which is cut to 248 for this fragment.
      if (!c.short_read)
        DispByteRows("Association Data Fragment", c, std::min(remaining[0] | (remaining[1] << 8), kAmpAssocMax));
      break;
    }
    case 0x140D:
      disp_handle(c);
      DispU8("Enable", c);
      DispU8("Which Clock", c);
      DispU8("LPO Allowed", c);
      DispU8("Num Clock Captures To Filter", c);
      break;
    case 0x1802:
      DispU8("Loopback Mode", c);
      break;
    case 0x1804:
      DispU8("Simple Pairing Debug Mode", c);
      break;

    // LE
    case 0x2001:
      DispRevBytes8("LE Event Mask", c);
      break;
    case 0x2004: {
      // The size byte sets how many feature bytes are listed. If it is missing the count is 0.
      const int n = disp_count_byte("Feature Size", c);
      DispByteRows("Feature Set", c, n);
      break;
    }
    case 0x2005:
      DispBdAddr("Random Address", c);
      break;
    case 0x2006:
      DispU16("Adv Interval Min", c);
      DispU16("Adv Interval Max", c);
      DispAdvType("Advertising Type", c, 1);
      DispAddrType("Address Type Own", c);
      DispAddrType("Peer Address Type", c);
      DispBdAddr("Peer Address ", c);
      DispAdvChannelMap("Advertising Channel Map", c);
      DispAdvFilterPolicy("Advertising Filter Policy", c);
      break;
    case 0x2008:
    case 0x2009: {
      const int n = disp_count_byte("Data Length", c);
      // Consumes the full field even for short data, so a well-formed command ends at 1 + 31 = 32
      // bytes whatever its length byte says.
      disp_adv_data("Data", c, n, kAdvDataLen);
      break;
    }
    case 0x200A:
      DispEnabled("Advertising Enable", c);
      break;
    case 0x200B:
      DispScanType("Scan Type", c);
      two_u16(c, "Scan Interval", "Scan Window");
      DispAddrType("Address Type", c);
      DispScanFilterPolicy("Scanning Filter Policy", c);
      break;
    case 0x200C:
      DispEnabled("Scan Enable", c);
      DispU8("Filter Duplicates (0 - disable, 1- enabled)", c);
      break;
    case 0x200D:
      // Scan timing comes first and the connection values after the addresses. In total 4 + 1 + 7
      // + 1 + 12 = 25 bytes.
      two_u16(c, "Scan Interval", "Scan Window");
      DispUsed("Initiator Filter Policy", c);
      DispAddrType("Peer Addr Type", c);
      DispBdAddr("Peer Address", c);
      DispAddrType("Own Addr Type", c);
      two_u16(c, "Conn Interval Min", "Conn Interval Max");
      two_u16(c, "Conn Latency", "Conn Timeout");
      two_u16(c, "Minimun CE Length", "Maximum CE Length");
      break;
    case 0x2011:
    case 0x2012:
      DispAddrType("Address Type", c);
      DispBdAddr("Address", c);
      break;
    case 0x2013:
      conn_params(c, "Conn Interval Min", "Conn Interval Max");
      break;
    case 0x2014:
      DispRevBytes5("Channel Map", c);
      break;
    case 0x2017:
      // The key and the plain text both go through DispSecret, so of this command's 32 bytes no
      // value is printed.
      DispSecret("Key", c, 16);
      // A pairing function's input, which can be a key or a value a key is made from.
      DispSecret("Plain Text", c, 16);
      break;
    case 0x2019:
      disp_handle(c);
      // The random number and EDIV merely identify which key is meant, so they are printed. The
      // key itself, in the last 16 of the 28 bytes, is not.
      DispRevBytes8("Random", c);
      DispU16("EDIV", c);
      DispSecret("LTK", c, 16);
      break;
    case 0x201A:
      disp_handle(c);
      DispSecret("Long Term Key", c, 16);
      break;
    case 0x201D:
      DispU8("RX Channel", c);
      break;
    case 0x201E:
      DispU8("RX Channel", c);
      DispU8("Length of Test Data", c);
      // The limit passed is the number of rows in kTestPayloadNames, and the two must stay equal
      // for the lookup to remain inside the table.
      DispEnumLimited("Packet Payload", c, kTestPayloadNames, 8);
      break;
    case 0x2020:
      conn_params(c, "Interval Min", "Interval Max");
      break;
    case 0x2022:
      disp_handle(c);
      two_u16(c, "TX Octets", "TX Time");
      break;
    case 0x2024:
      two_u16(c, "Suggested Max TX Octets", "Suggested Max TX Time");
      break;
    case 0x2027:
      DispAddrType("Peer address type", c);
      DispBdAddr("Peer address", c);
      // An identity resolving key lets its holder link a device's changing private addresses, so
      // both are withheld. The address before them is still shown.
      DispSecret("Peer irk", c, 16);
      DispSecret("Local irk", c, 16);
      break;
    case 0x2028:
    case 0x202B:
    case 0x202C:
      DispAddrType("Peer address type", c);
      DispBdAddr("Peer address", c);
      break;
    case 0x202D:
      DispEnabled("Address Resolution Enable", c);
      break;
    case 0x202E:
      DispU16("RPA Timeout", c);
      break;

    // vendor commands the decoder knows
    case 0xFCE9:
      // This is where len is used: the printer receives the declared length as well as the cursor,
      // whose end may come earlier.
      DispLeMetaParams(c, len);
      break;
    case 0xFD54:
      DispMultiAdvParams(c);
      break;

    // named, but without a layout
    case 0x0000:
    case 0x0C69:
    case 0x0C6A:
    case 0x0C6B:
    case 0x0C6C:
    case 0x2007:
      // These opcodes have names in the table, so the heading shows the name, and the
      // unknown-command line then follows because there is no layout.
      return Layout::kUnknown;
    // The cursor stays at the start. HCI_Reset with a length of 0 therefore passes the check,
    // while a named command without a case but with parameters gets the length error line.
    default:  // no parameters, or parameters not decoded
      break;
  }
  return Layout::kChecked;
}

// Finds the first row whose opcode is not below the one sought, then tests for equality. 0x0410
// lands on the row for 0x0411 and yields null. The end test must come first: 0xFFFF lies beyond
// the last row, and there is no row to compare there.
const OpcodeName* find_opcode(UINT16 opcode) {
  const auto* it = std::lower_bound(std::begin(kOpcodeNames), std::end(kOpcodeNames), opcode,
                                    [](const OpcodeName& row, UINT16 op) { return row.opcode < op; });
  return it != std::end(kOpcodeNames) && it->opcode == opcode ? it : nullptr;
}

// Drops the ten command bits: 0x200D gives 8, the LE group, and 0xFCE9 gives 0x3F, the vendor
// group.
UINT16 ogf(UINT16 opcode) { return static_cast<UINT16>(opcode >> 10); }

}  // namespace

// The format must take exactly one int. A label too long for the text array is cut off and still
// ends in a zero byte.
DispIndexed::DispIndexed(const char* format, int index) { std::snprintf(text, sizeof text, format, index); }

// From here on the helpers lie outside the unnamed namespace and so have external linkage. A
// change to a label or a field here reaches whatever else calls them.
void disp_handle(DispCursor& c) { DispU16("Connection Handle", c); }
void disp_remote(DispCursor& c) { DispBdAddr("BD_ADDR of remote", c); }

// Prints a one-byte count and also returns it, by noting its position before the printer moves on.
// Callers use the result as a loop or byte count, so a missing byte has to become 0 and not a
// value read past the end.
int disp_count_byte(const char* label, DispCursor& c) {
  const UINT8* at = c.p;
  DispU8(label, c);
  return c.short_read ? 0 : at[0];
}

// Two single bytes and four 32-bit values, 18 bytes. With the handle in front the QoS setup
// command has 20.
void disp_qos(DispCursor& c) {
  DispU8("Flags (reserved)", c);
  DispU8("Service Type", c);
  DispU32("Token Rate", c);
  DispU32("Peak Bandwidth", c);
  DispU32("Latency", c);
  DispU32("Delay Variation", c);
}

// Close to disp_qos but not interchangeable with it: a direction byte comes before the service
// type, and the second 32-bit value is a bucket size. That makes 19 bytes, 21 with the handle.
void disp_flow_spec(DispCursor& c) {
  DispU8("Flags (reserved)", c);
  DispU8("Flow Direction", c);
  DispU8("Service Type", c);
  DispU32("Token Rate", c);
  DispU32("Token Bucket Size", c);
  DispU32("Peak Bandwidth", c);
  DispU32("Access Latency", c);
}

// Three single-byte fields. After the six-byte address they complete the 9 bytes of the IO
// capability response.
void disp_io_cap(DispCursor& c) {
  DispIoCap("IO Capability", c);
  DispU8("OOB Data Present Flag", c);
  DispAuthReq("MITM Protection Flag", c);
}

// Five bytes, the domain being the one field of two bytes in the middle of single ones.
void disp_location(DispCursor& c) {
  DispU8("Location Domain Aware", c);
  DispU16("Location Domain", c);
  DispU8("Location Domain Options", c);
  DispU8("Location Options", c);
}

void disp_le_host(DispCursor& c) {
  DispU8("LE Supported Host", c);
  DispU8("Simultaneous LE Host", c);
}

// The hash and the randomizer of out-of-band pairing, 16 bytes each. Only their sizes reach the
// trace, and the cursor still has to pass over both for the length check to hold.
void disp_oob_c_r(DispCursor& c) {
  DispSecret("C", c, 16);
  DispSecret("R", c, 16);
}

// Takes the four bytes as one little-endian number and prints its remainder by 100, padded to two
// digits: 123456 appears as ****56 and 7 as ****07. If the bytes are not there no line is written.
// The return value is the cursor's position afterwards.
const UINT8* disp_passkey(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 4, label, &f)) DispLine("%40s : ****%02u", label, disp_le(f, 4) % 100);
  return c.p;
}

// Shows the used part of a fixed-width field and then moves past the rest. The length is clamped
// to the field on both sides: with a width of 31, a data_len of 10 shows 10 bytes and skips 21,
// while 40 shows 31 and skips none.
const UINT8* disp_adv_data(const char* label, DispCursor& c, int data_len, int field_len) {
  const int shown = std::min(std::max(data_len, 0), field_len);
  const UINT8* start = c.p;
  DispByteRows(label, c, shown);
  // With the parameters already exhausted there is no tail to step over, so the cursor is left
  // where it stopped.
  if (c.short_read) return c.p;
  // the field's unused tail
  const int rest = field_len - static_cast<int>(c.p - start);
  const UINT8* tail;
  // Called for the cursor's movement alone; the tail pointer is not read. Without this step a
  // command with short data would stop before its declared end and be reported as having a wrong
  // length.
  disp_take(c, rest, nullptr, &tail);
  return c.p;
}

// Known means listed in the table. A vendor opcode outside it gives false, even though
// DispHciOpcodeName may still have a name for it.
bool DispHciOpcodeKnown(UINT16 opcode) { return find_opcode(opcode) != nullptr; }

// The table is asked first, so a listed vendor opcode such as 0xFCE9 keeps its own name under
// either setting of the hex switch. Opcodes not listed are then split by group: outside the vendor
// group they get the fixed unknown text.
const char* DispHciOpcodeName(UINT16 opcode) {
  if (const OpcodeName* row = find_opcode(opcode)) return row->name;
  if (ogf(opcode) != kOgfVendor) return "?? Unknown ??";
  // With the hex switch on, the parameters are dumped as raw rows, and the heading stays generic
  // to match.
  if (DispVendorHexSwitch) return "Vendor Specific Command";
  return GetVendorCommandName(opcode);
}

// Writes the heading, picks a decoder by opcode, then judges the result from the layout returned
// and where the cursor ended. The switch, null and reader tests come before the lock, so a call
// with nothing to do does not take it.
void DispHciCmd(BT_HDR* p_buf) {
  if (!(DispDecodeSwitch & DISP_DECODE_HCI) || p_buf == nullptr || !TraceHasReader()) return;
  const UINT8* packet = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  // The end of the bytes really held, independent of the length byte in the command. The vendor
  // decoder receives it as its bound.
  const UINT8* buffer_end = packet + p_buf->len;
  DispTraceLock();
  // Shared state that the line writers use, so it is set after the lock is taken and before the
  // first line.
  DispTraceKind = DISP_KIND_CMD_SENT;
  DispLine("--");
  // Opcode and length take three bytes, and they are read without further tests below.
  if (p_buf->len < 3) {
    DispLine("Error - HCI command shorter than its header. Length: %d", p_buf->len);
    DispLine("--");
    // This early exit has to release the lock itself, after its closing rule line, because it does
    // not reach the unlock at the end.
    DispTraceUnlock();
    return;
  }
  // The low byte comes first: 0x03 0x0C is opcode 0x0C03, HCI_Reset.
  const UINT16 opcode = static_cast<UINT16>(packet[0] | (packet[1] << 8));
  const int declared = packet[2];
  const UINT8* params = packet + 3;
  // Cannot be negative, since a packet shorter than its three header bytes has already returned.
  const int present = static_cast<int>(buffer_end - params);
  DispLine("SENT Command to HCI. Name: %s  (Hex Code: 0x%04x  Param Len: %d) Ctrl(%d)", DispHciOpcodeName(opcode),
           opcode, declared, p_buf->event & 0xFF);
  if (declared != 0) DispLine("Parameters ");
  // The cursor stops at whichever end comes first. If 7 bytes are declared and 5 are present it
  // covers 5, so it can never reach the declared end and the length error line appears.
  DispCursor c = DispCursorOf(params, std::min(declared, present));
  // This value stands for an opcode that is neither in the table nor in the vendor group, as no
  // branch below changes it.
  Layout layout = Layout::kUnknown;
  // The table comes before the vendor test so that listed vendor opcodes such as 0xFD54 reach
  // their layouts in command_params instead of the general vendor decoder.
  if (find_opcode(opcode) != nullptr) {
    layout = command_params(opcode, c, declared);
  } else if (ogf(opcode) == kOgfVendor) {
    // Vendor commands are length-checked in both modes: the hex rows and the vendor decoder each
    // leave c.p at the point they reached, which is held against the declared end.
    layout = Layout::kChecked;
    if (DispVendorHexSwitch)
      DispByteRows("Vendor Specific Params", c, c.end - c.p > 0 ? static_cast<int>(c.end - c.p) : 0);
    else
      c.p = std::min(DecodeVendorCommand(opcode, params, static_cast<UINT8>(declared), buffer_end), c.end);
  }
  // At most one error line is written. The length test is limited to kChecked, and it asks for the
  // exact end, so bytes left over are reported just like bytes missing.
  if (layout == Layout::kUnknown)
    DispLine("Error - Unknown HCI command: %u [0x%02x] Length: %d", opcode, opcode, declared);
  else if (layout == Layout::kChecked && (c.short_read || c.p != params + declared))
    DispLine("ERROR - parameter length wrong for the command opcode");
  DispLine("--");
  DispTraceUnlock();
}
