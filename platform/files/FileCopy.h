// Copying a run of bytes from one open file to another inside the kernel, without
// passing them through the program (and sharing blocks where the file system can).
#pragma once

#include <cstdint>

#include "Streams.h"

namespace winhost {

// Copies Count bytes from Source's position to Target's position and moves both
// positions on, as Target.CopyFrom(Source, Count) does; EReadError when Source ends
// first, EWriteError when Target takes no more. It knows nothing of drive
// capacities (Volumes.h): use it only where the target's drive has none.
void CopyFileBytes(THandleStream& Source, THandleStream& Target, int64_t Count);

// Reads up to Count bytes at Offset of Source's file in one positioned read, leaving
// Source's position where it was; returns how many it got (0 at the end or on an
// error).
int64_t ReadFileBytesAt(THandleStream& Source, int64_t Offset, void* Buffer, int64_t Count);

}  // namespace winhost
