// The exported file-system call-outs: each goes through bta_fs_co_funcs. The defaults stand for an
// application without files: every request is answered, always with a failure, so that no profile
// waits for an answer that never comes.
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"

namespace {

// Lets an application supply its own file access by replacing entries of bta_fs_co_funcs, to which
// the exported functions, except the test one, pass their arguments unchanged. Operations that
// take an evt finish through a bta_fs_ci call that hands the evt back; the defaults make that call
// at once, except for resume_op. The others return their result directly or have none. Entries are
// called without a null test, so a replacement table must fill each one that can be reached.
void def_open(const char*, int, UINT32, UINT16 evt, UINT8) {
  bta_fs_ci_open(BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, evt);
}
// Stands for both close and discard, which share this signature.
UINT16 def_status_fd(int, UINT8) { return BTA_FS_CO_FAIL; }
// Gives back the caller's fd with 0 bytes and leaves the buffer as it was.
void def_read(int fd, UINT8*, UINT16, UINT16 evt, UINT8, UINT8) { bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt); }
void def_write(int fd, const UINT8*, UINT16, UINT16 evt, UINT8, UINT8) {
  bta_fs_ci_write(fd, BTA_FS_CO_FAIL, evt);
}
// A seek has no answer event, so the failure is the returned -1.
INT32 def_seek(int, INT32, INT16, UINT8) { return -1; }
UINT16 def_access(const char*, int, BOOLEAN* p_is_dir, UINT8) {
  // Set even though the call fails, so a caller that looks at the flag finds a defined value; the
  // pointer may be null.
  if (p_is_dir != nullptr) *p_is_dir = FALSE;
  return BTA_FS_CO_FAIL;
}
// Serves mkdir, rmdir and unlink.
UINT16 def_path(const char*, UINT8) { return BTA_FS_CO_FAIL; }
// Fails on the first item as on later ones and does not fill the entry.
void def_getdirentry(const char*, BOOLEAN, tBTA_FS_DIRENTRY*, UINT16 evt, UINT8) {
  bta_fs_ci_direntry(BTA_FS_CO_FAIL, evt);
}
// Serves copy and rename, which differ only in their place in the table.
void def_two_paths(const char*, const char*, const UINT8*, UINT16 evt, UINT8) {
  bta_fs_ci_action(BTA_FS_CO_FAIL, evt);
}
void def_set_perms(const char*, const UINT8*, UINT16 evt, UINT8) { bta_fs_ci_action(BTA_FS_CO_FAIL, evt); }
// Writes neither the path nor the info, so the caller's buffers keep what they held.
void def_session_info(const BD_ADDR, const UINT8*, UINT8, UINT8, char*, UINT8*, UINT8) {}
// The timeout and offset are likewise left as the caller set them.
void def_suspend(const BD_ADDR, const UINT8*, UINT8, UINT32*, UINT32*, UINT8, UINT8) {}
void def_resume(UINT16 evt, UINT8) {
  // With a null address bta_fs_ci_resume leaves the message's address pointer null, so the status
  // is what tells the receiver there is no session.
  bta_fs_ci_resume(nullptr, nullptr, 0, 0, 0, 0, BTA_FS_CO_FAIL, evt);
}
void def_resume_op(UINT32, UINT16, UINT8) {}  // no active session: no answer
void def_sess_ssn(int, UINT8, UINT8) {}
void def_setdir(const char*, UINT8) {}
// Agrees with def_resume: there is nothing to resume.
UINT8 def_num_suspended(UINT8) { return 0; }

// The order has to follow the members of tBTA_FS_CO_FUNCS. Several neighbours have the same type,
// such as the three def_path entries, so the compiler would not notice if two were swapped; the
// last entry is discard, far from close.
constexpr tBTA_FS_CO_FUNCS kDefaults = {
    def_open,        def_status_fd, def_read,         def_write,     def_seek,         def_access,
    def_path,        def_path,      def_path,         def_getdirentry, def_two_paths,  def_two_paths,
    def_set_perms,   def_session_info, def_suspend,   def_resume,    def_resume_op,    def_sess_ssn,
    def_setdir,      def_num_suspended, def_status_fd,
};

}  // namespace

// Starts as a copy of a constant, so it can be changed while kDefaults stays intact for the reset.
tBTA_FS_CO_FUNCS bta_fs_co_funcs = kDefaults;

// Replaces the whole table, including entries an application has set.
void bta_fs_co_funcs_reset() { bta_fs_co_funcs = kDefaults; }

extern "C" {

void bta_fs_co_open(const char* p_path, int oflags, UINT32 perms, UINT16 evt, UINT8 app_id) {
  bta_fs_co_funcs.open(p_path, oflags, perms, evt, app_id);
}
UINT16 bta_fs_co_close(int fd, UINT8 app_id) { return bta_fs_co_funcs.close(fd, app_id); }
UINT16 bta_fs_co_discard(int fd, UINT8 app_id) { return bta_fs_co_funcs.discard(fd, app_id); }
// The bytes and status arrive with evt. A handler may fill p_buf after this returns, so the buffer
// has to last until the answer.
void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  bta_fs_co_funcs.read(fd, p_buf, nbytes, evt, ssn, app_id);
}
// The data has to stay in place until the answer here too, for a handler that writes later.
void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  bta_fs_co_funcs.write(fd, p_buf, nbytes, evt, ssn, app_id);
}
INT32 bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  return bta_fs_co_funcs.seek(fd, offset, origin, app_id);
}
// One of the calls that answer by return value, so a handler has to finish its work before
// returning.
UINT16 bta_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id) {
  return bta_fs_co_funcs.access(p_path, mode, p_is_dir, app_id);
}
UINT16 bta_fs_co_mkdir(const char* p_path, UINT8 app_id) { return bta_fs_co_funcs.mkdir(p_path, app_id); }
UINT16 bta_fs_co_rmdir(const char* p_path, UINT8 app_id) { return bta_fs_co_funcs.rmdir(p_path, app_id); }
UINT16 bta_fs_co_unlink(const char* p_path, UINT8 app_id) { return bta_fs_co_funcs.unlink(p_path, app_id); }
void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                           UINT8 app_id) {
  bta_fs_co_funcs.getdirentry(p_path, first_item, p_entry, evt, app_id);
}
void bta_fs_co_copy(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                    UINT8 app_id) {
  bta_fs_co_funcs.copy(p_src_path, p_dest_path, p_perms, evt, app_id);
}
void bta_fs_co_rename(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                      UINT8 app_id) {
  bta_fs_co_funcs.rename(p_src_path, p_dest_path, p_perms, evt, app_id);
}
void bta_fs_co_set_perms(const char* p_src_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id) {
  bta_fs_co_funcs.set_perms(p_src_path, p_perms, evt, app_id);
}
void bta_fs_co_session_info(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT8 new_st,
                            char* p_path, UINT8* p_info, UINT8 app_id) {
  bta_fs_co_funcs.session_info(bd_addr, p_sess_info, ssn, new_st, p_path, p_info, app_id);
}
void bta_fs_co_suspend(const BD_ADDR bd_addr, const UINT8* p_sess_info, UINT8 ssn, UINT32* p_timeout,
                       UINT32* p_offset, UINT8 info, UINT8 app_id) {
  bta_fs_co_funcs.suspend(bd_addr, p_sess_info, ssn, p_timeout, p_offset, info, app_id);
}
void bta_fs_co_resume(UINT16 evt, UINT8 app_id) { bta_fs_co_funcs.resume(evt, app_id); }
void bta_fs_co_resume_op(UINT32 offset, UINT16 evt, UINT8 app_id) {
  bta_fs_co_funcs.resume_op(offset, evt, app_id);
}
void bta_fs_co_sess_ssn(int fd, UINT8 ssn, UINT8 app_id) { bta_fs_co_funcs.sess_ssn(fd, ssn, app_id); }
void bta_fs_co_setdir(const char* p_path, UINT8 app_id) { bta_fs_co_funcs.setdir(p_path, app_id); }
UINT8 bta_fs_co_num_suspended_session(UINT8 app_id) { return bta_fs_co_funcs.num_suspended_session(app_id); }
// Does not use the table: it ignores both arguments and just writes a trace.
void bta_fs_co_test_type(int, int) { APPL_TRACE_DEBUG("bta_fs_co_test_type is none"); }

}  // extern "C"
