/*
 * Maps the errno values a file operation commonly fails with to short Chinese reasons. Related
 * codes share one text: EACCES with EPERM, EBUSY with ETXTBSY, and EMFILE with ENFILE.
 */
#include "text/system_error.h"

#include <cerrno>
#include <cstring>

namespace text {

std::string system_error_text(int error) {
  switch (error) {
    case ENOENT: return "文件或文件夹不存在";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EISDIR: return "同名的文件夹已存在";
    case EACCES:
    case EPERM: return "没有访问权限";
    case EROFS: return "磁盘是只读的";
    case ENOSPC: return "磁盘空间不足";
#ifdef EDQUOT
    case EDQUOT: return "超出磁盘配额";
#endif
    case EFBIG: return "文件过大，磁盘无法写入";
    case EIO: return "读取磁盘时出错";
    case ENAMETOOLONG: return "文件名或路径过长";
    case ELOOP: return "路径中的链接过多或形成循环";
    case EBUSY:
    case ETXTBSY: return "文件正被其他程序使用";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case ENOMEM: return "内存不足";
    // Any other error number falls back to the C library's own text for it.
    default: return std::strerror(error);
  }
}

}  // namespace text
