// Text and file routines of the phone book store: logical lines of a vCard text, property and text
// search, phone-number digits, and the "<n>.vcf" files of a folder in number order. Plain functions
// that run in the caller's task (the BTU task); only the digit buffer is shared between calls.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

// The start of the next logical line in [p, p_end): a CR LF ends a line unless "=" comes before it
// (a quoted-printable soft break) or a space or tab after it (a folded line). Null when fewer than
// four bytes remain or no line end qualifies.
const UINT8* btui_pbs_next_field(const UINT8* p, const UINT8* p_end);
// Steps line by line from `p` to the first line that begins with `p_name` (exact case); the
// position just after the name, or null when the text ends first.
const UINT8* btui_pbs_find_field(const UINT8* p, const UINT8* p_end, const char* p_name);
// The first position in [p, p_end) where `p_text` occurs, letter case ignored; null when none.
const UINT8* btui_pbs_find_text(const UINT8* p, const UINT8* p_end, const char* p_text);

// Digits kept by btui_pbs_number_digits; more digits in a number are dropped.
constexpr UINT8 BTUI_PBS_MAX_DIGITS = 63;
// The decimal digits of `p_text` (at most `len` bytes, a NUL ends it earlier), in order, in one
// static buffer that the next call overwrites; their count in *p_len.
const char* btui_pbs_number_digits(const char* p_text, size_t len, UINT8* p_len);

constexpr size_t BTUI_PBS_MAX_VCF_NAME = 64;
// TRUE with the number in *p_num for a name "<n>.vcf" of at most 64 characters whose n (the digits
// at the start of the part before the first "."; none reads as 0) is not yet among the `list_len`
// numbers of `p_list`.
BOOLEAN btui_pbs_parse_vcf_name(const char* p_name, const UINT32* p_list, UINT16 list_len, UINT32* p_num);
// Finds, among the files of `p_folder` that btui_pbs_parse_vcf_name accepts, the one with the
// smallest number, copies its name to `p_name` (room `name_size`), appends its number to the list
// (`*p_list_len` of `list_cap` used) and counts it. TRUE when it was the last one or none was left
// (then `p_name` is empty and the list unchanged); FALSE when more remain. A full list finds none.
BOOLEAN btui_pbs_next_vcf_file(const char* p_folder, UINT32* p_list, UINT16* p_list_len, UINT16 list_cap,
                               char* p_name, size_t name_size);
