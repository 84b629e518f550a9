// Folder lookup (the stand-in for FSFindFolder + FSRefMakePath).
//
// The macOS layout is kept: the local domain is "/" (R in sandbox mode), the
// system domain is local + "/System", the user domain is the home of
// effectiveUserId(). Thread-safe; returns none on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class Domain { User, Local, System };

enum class FolderType : std::uint32_t {
  Home = 0x726F6F74,                // 'root' (user domain only)
  Library = 0x646C6962,             // 'dlib'
  ApplicationSupport = 0x61737570,  // 'asup'
  Frameworks = 0x6672616D,          // 'fram'
  Preferences = 0x70726566,         // 'pref' (user domain only)
};

// Home -> H; Library -> root + "/Library"; ApplicationSupport -> root +
// "/Library/Application Support"; Frameworks -> root + "/Library/Frameworks";
// Preferences -> H + "/Library/Preferences".
// With `create`, missing levels below the domain root are made (mode 0755);
// the root itself (a home in particular) never is.
// None: type not defined for the domain, home unknown or missing, folder
// missing and !create, creation failed, or path.size() + 1 > maxBytes.
std::optional<std::string> findFolder(Domain domain, FolderType type, bool create,
                                      std::size_t maxBytes = 1024);

// The home folder of a user id: getpwuid()->pw_dir on a real system; in
// sandbox mode R + "/Users/" + name, where name is the console user's name
// when the uid matches it, else the passwd name, else the decimal uid.
// Does not test that the folder exists.
std::optional<std::string> homeFolderOf(unsigned int uid);

}  // namespace platform
