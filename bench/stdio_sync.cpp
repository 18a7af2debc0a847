// Linked into the comparison build with --wrap: gas's request to stop syncing the C++ streams
// with C stdio is ignored, so that build keeps the library's default, synced streams. One
// wrapper a standard library: libstdc++, then libc++; the linker uses the one gas calls.
extern "C" bool __wrap__ZNSt8ios_base15sync_with_stdioEb(bool /*sync*/)
{
    return true;  // they were synced, and stay so
}

extern "C" bool __wrap__ZNSt3__18ios_base15sync_with_stdioEb(bool /*sync*/)
{
    return true;
}
