#pragma once
// The GPIB driver calls: libgpib.so.0 (the Linux GPIB user library) is loaded at the
// first call and its entry points are looked up by name. Without the library, or with
// an entry point missing, ibdev gives -1 and the other calls report an error.

namespace gpib {

// The ERR bit of the status word.
constexpr int ERR = 0x8000;

int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
int ibwrt(int ud, const void *buf, long count);
int ibrd(int ud, void *buf, long count);
int ibonl(int ud, int v);

// Status word and byte count of the last call.
int ibsta();
long ibcntl();

} // namespace gpib
