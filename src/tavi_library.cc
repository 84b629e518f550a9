// The shared library is the union of the subsystem archives; this file only
// gives it a version symbol of its own (the project's version).
extern "C" __attribute__((visibility("default"))) const char* TaviLibraryVersion() noexcept {
  return TAVI_VERSION_TEXT;
}
