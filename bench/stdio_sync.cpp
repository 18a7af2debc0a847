// Linked into the comparison build with --wrap: gas's request to stop syncing the C++ streams
// with C stdio is ignored, so that build keeps the library's default, synced streams.
extern "C" bool __wrap__ZNSt8ios_base15sync_with_stdioEb(bool /*sync*/)
{
    return true;  // they were synced, and stay so
}
