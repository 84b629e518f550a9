// NSString path operations, row by row after the platform's documented
// examples. A wrong row would move log, trace and database files.
#include "platform/nspath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform::nspath {
namespace {

struct Row {
  const char* in;
  const char* out;
};

// Trailing slashes are ignored before the last component is taken, so "scratch///" gives
// "scratch". A path of slashes alone gives "/", and an empty one stays empty.
TEST(NsPathTest, LastPathComponent) {
  const Row rows[] = {
      {"/tmp/scratch.tiff", "scratch.tiff"},
      {"/tmp/scratch", "scratch"},
      {"/tmp/", "tmp"},
      {"scratch///", "scratch"},
      {"/", "/"},
      {"", ""},
      {"///", "/"},
      {"a//b", "b"},
      {"scratch", "scratch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(lastPathComponent(row.in), row.out);
  }
}

// The result is also tidied: "/a//b///c//" loses its trailing slashes, then "c" with the slashes
// before it, and the double slash after "a" shrinks to one, giving "/a/b". The root is its own
// parent, while a single relative component leaves an empty string.
TEST(NsPathTest, DeletingLastPathComponent) {
  const Row rows[] = {
      {"/tmp/scratch.tiff", "/tmp"},
      {"/tmp/lock/", "/tmp"},
      {"/tmp/", "/"},
      {"/tmp", "/"},
      {"/", "/"},
      {"scratch.tiff", ""},
      {"", ""},
      {"a//b", "a"},
      {"//a", "/"},
      {"/a//b///c//", "/a/b"},
      {"a/b", "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(deletingLastPathComponent(row.in), row.out);
  }
}

// Exactly one slash ends up at the join, and a trailing one is dropped: "/tmp//" and "/a/" give
// "/tmp/a". An empty path adds no slash, so a relative component is not turned into an absolute
// path.
TEST(NsPathTest, AppendingPathComponent) {
  struct AppendRow {
    const char* path;
    const char* component;
    const char* out;
  };
  const AppendRow rows[] = {
      {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
      {"/", "scratch.tiff", "/scratch.tiff"},
      {"", "scratch.tiff", "scratch.tiff"},
      {"/tmp/", "a", "/tmp/a"},
      {"", "a", "a"},
      {"/", "a", "/a"},
      {"/tmp//", "/a/", "/tmp/a"},
      {"/tmp", "", "/tmp"},
      {"", "", ""},
      {"a", "b/c", "a/b/c"},
      {"/", "", "/"},
  };
  for (const AppendRow& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " + " + row.component);
    EXPECT_EQ(appendingPathComponent(row.path, row.component), row.out);
  }
}

// Only the last component counts, so "/a.b/c" has no extension, and "x.tar.gz/" gives "gz" once
// its slash is ignored. A dot that starts the component does not begin an extension: ".tiff" has
// none, ".scratch.tiff" has "tiff".
TEST(NsPathTest, PathExtension) {
  const Row rows[] = {
      {"/tmp/scratch.tiff", "tiff"},
      {".scratch.tiff", "tiff"},
      {"/tmp/scratch", ""},
      {"/tmp/", ""},
      {"/tmp/scratch..tiff", "tiff"},
      {"a/b.tiff", "tiff"},
      {"b", ""},
      {".tiff", ""},
      {"/a.b/c", ""},
      {"x.tar.gz/", "gz"},
      {"", ""},
      {"/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(pathExtension(row.in), row.out);
  }
}

// Takes off one dot and what follows it, so "scratch..tiff" keeps its first dot. A trailing slash
// goes even where there is no extension to remove, as "/tmp/" becoming "/tmp" shows.
TEST(NsPathTest, DeletingPathExtension) {
  const Row rows[] = {
      {"/tmp/scratch.tiff", "/tmp/scratch"},
      {"/tmp/", "/tmp"},
      {"scratch.bundle/", "scratch"},
      {"scratch..tiff", "scratch."},
      {".tiff", ".tiff"},
      {"/", "/"},
      {"/a.b/c", "/a.b/c"},
      {"/a/.hidden", "/a/.hidden"},
      {"", ""},
      {"tavilib.log", "tavilib"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(deletingPathExtension(row.in), row.out);
  }
}

// An existing extension is kept and the new one added behind it. A trailing slash is dropped
// first, so "/tmp/" becomes "/tmp.tiff" and not a file inside /tmp.
TEST(NsPathTest, AppendingPathExtension) {
  struct ExtRow {
    const char* path;
    const char* extension;
    // nullopt marks a refusal: the path has no component to extend, or the extension holds a slash
    // and would add a component.
    std::optional<std::string> out;
  };
  const ExtRow rows[] = {
      {"/tmp/scratch.old", "tiff", "/tmp/scratch.old.tiff"},
      {"/tmp/scratch.", "tiff", "/tmp/scratch..tiff"},
      {"/tmp/", "tiff", "/tmp.tiff"},
      {"scratch", "tiff", "scratch.tiff"},
      {"/x/tavilib", "trace", "/x/tavilib.trace"},
      {"", "tiff", std::nullopt},
      {"/", "tiff", std::nullopt},
      {"///", "tiff", std::nullopt},
      {"/tmp/a", "b/c", std::nullopt},
  };
  for (const ExtRow& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " . " + row.extension);
    EXPECT_EQ(appendingPathExtension(row.path, row.extension), row.out);
  }
}

// Being well formed is not enough: a sequence must also be the shortest for its value and lie in
// Unicode's range. C0 AF carries the bits of 0x2F, which fits one byte, and F4 90 80 80 works out
// to 0x110000, one past the last code point. The final row shows that a valid beginning does not
// excuse a cut-off end.
TEST(NsPathTest, IsValidUtf8) {
  struct Utf8Row {
    std::string text;
    bool valid;
  };
  const Utf8Row rows[] = {
      {"", true},
      {"plain /tmp/a", true},
      {"caf\xC3\xA9", true},        // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // truncated
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"ok\xC3\xA9\xC3", false},
  };
  for (const Utf8Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(isValidUtf8(row.text), row.valid);
  }
}

}  // namespace
}  // namespace platform::nspath
