// ServiceLoader: the process-wide list of folders in which libraries of
// services would be looked for, from the library's own folder to the
// system's Frameworks folders, each resolved and listed once. The first
// service constructed creates it; it lives until the process ends.
//
// Loading libraries from those folders is not offered: the map of loaded
// libraries stays empty, and the list is complete when the loader exists.
//
// Threads: GetInstance and DestroyInstance hold the service lifecycle lock;
// the list is only read once the loader exists.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One library the loader would close when it is destroyed.
struct LoadedLibrary {
  std::string path;
  std::string name;        // shown in messages
  void* handle = nullptr;  // dlopen handle; null when closed
  std::set<std::string> symbols;
};

class ServiceLoader {
 public:
  ServiceLoader(const ServiceLoader&) = delete;
  ServiceLoader& operator=(const ServiceLoader&) = delete;

  // The loader, created on first use (never null). On creation it logs
  // "using logging service now" once through the default logging service.
  static ServiceLoader* GetInstance();
  // Destroys the loader if there is one. Nothing in the library calls it;
  // tests do, once every service is gone.
  static void DestroyInstance();
  // The loader if it exists, without creating it (tests and diagnostics).
  static ServiceLoader* PeekInstance();

  // Resolves `path` and appends it unless it cannot be resolved or is
  // listed already.
  void AddSearchPath(const char* path);
  // A folder given as a URL (here: an optional path). No URL, no loader, a
  // path of 1024 bytes or more, or a path with no entry: nothing.
  static void AddSearchPathFromURL(const std::optional<std::string>& url, ServiceLoader* loader);
  // The library's folder and its neighbours, the main bundle's folders and
  // the Frameworks folders of the user, local and system domains.
  void AddDefaultSearchPaths();
  void CloseLibrary(LoadedLibrary& library);

  // Through the default logging service once the loader exists; while it is
  // being built, levels 1 to 3 and negative levels go to standard error and
  // all others are dropped.
  void Log(std::int32_t level, const char* tag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  const std::vector<std::string>& GetSearchPaths() const { return searchPaths_; }
  bool UsesLoggingService() const { return useLoggingService_; }

 private:
  ServiceLoader();
  ~ServiceLoader();

  std::map<std::string, LoadedLibrary> libraries_;
  std::vector<std::string> searchPaths_;
  bool useLoggingService_;
};

// Writes "<tag>: <message>\n" to standard error; the tag is written as it
// is. Nothing is written when memory for the message cannot be had.
void PrintTaggedMessage(const char* tag, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
