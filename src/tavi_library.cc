// The shared library is the union of the subsystem archives; this file only
// gives it a version symbol of its own.
extern "C" __attribute__((visibility("default"))) const char* TaviLibraryVersion() {
  return "0.1.0";
}
