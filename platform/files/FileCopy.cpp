/*
 * Copies runs of bytes between open files with the kernel's copy_file_range and reads at an offset
 * with pread. Both retry on EINTR.
 */
#include "FileCopy.h"

#include <unistd.h>

#include <cerrno>

namespace winhost {

void CopyFileBytes(THandleStream& Source, THandleStream& Target, int64_t Count) {
  // copy_file_range moves these local offsets on by itself, so the streams' positions are set from
  // them only when the loop ends, falls back or meets the end.
  off_t in = Source.Position(), out = Target.Position();
  while (Count > 0) {
    const ssize_t n = ::copy_file_range(Source.Handle(), &in, Target.Handle(), &out, static_cast<size_t>(Count), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // No copy in the kernel between these two: the plain copy does the rest.
      Source.SetPosition(in);
      Target.SetPosition(out);
      Target.CopyFrom(Source, Count);
      return;
    }
    if (n < 0) throw EWriteError();
    // A return of 0 means Source ran out before Count bytes were copied.
    if (n == 0) {
      Source.SetPosition(in);
      Target.SetPosition(out);
      throw EReadError();
    }
    Count -= n;
  }
  Source.SetPosition(in);
  Target.SetPosition(out);
}

int64_t ReadFileBytesAt(THandleStream& Source, int64_t Offset, void* Buffer, int64_t Count) {
  if (Count <= 0 || Offset < 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(Source.Handle(), Buffer, static_cast<size_t>(Count), static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

}  // namespace winhost
