#include "workbook/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace workbook {

std::expected<int, std::string> open_regular_file(const std::string& path, const std::string& unreadable) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that never comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected("文件不存在");
    if (errno == ENXIO) return std::unexpected("这是一个套接字或设备，不是普通文件");
    return std::unexpected(unreadable);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return std::unexpected(unreadable);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return std::unexpected("这是一个文件夹，不是文件");
    if (S_ISFIFO(info.st_mode)) return std::unexpected("这是一个命名管道，不是普通文件");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return std::unexpected("这是一个设备，不是普通文件");
    if (S_ISSOCK(info.st_mode)) return std::unexpected("这是一个套接字，不是普通文件");
    return std::unexpected("这不是普通文件");
  }
  // Reads of a regular file never block; clear the flag all the same for the libraries.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace workbook
