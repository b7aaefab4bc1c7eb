#pragma once
// A file system without some features, for the programs of this folder: they put their own openat, renameat2,
// linkat, renameat, rename and fsync in front of the C library's (LimitedFileSystem.c), which go straight to the
// kernel unless a limit below is set.
extern "C" {
// Nonzero: O_TMPFILE fails with EOPNOTSUPP, RENAME_NOREPLACE with EINVAL, hard links with EPERM. A plain rename
// waits `renameDelayMicros` first (a slow network mount).
void qiroLimitFileSystem(int noNamelessFiles, int noNoReplaceRename, int noHardLinks, int renameDelayMicros);
// Runs before every fsync, with its descriptor; null for none.
void qiroOnFsync(void (*hook)(int fd, void* context), void* context);
}
