// The private root of the fuzz targets that reach the file system: a
// temporary folder that every folder of the library is redirected under
// (KVX_PLATFORM_ROOT), a console user "fuzz" with its home there, and the
// default main bundle's folder, where the dispatch table is looked for
// first. Made once per process, removed when the process exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavi_fuzz {

// The path of "dispatchtable.xml" next to the host (made on first use).
const std::string& TablePath();

// Writes the bytes as the dispatch table (replacing the previous one).
void WriteTable(const std::uint8_t* data, std::size_t size);

// Writes the bytes as the file `relative` below the root (its folders made;
// the previous file replaced); returns the file's path.
std::string WriteRootedFile(const std::string& relative, const std::uint8_t* data,
                            std::size_t size);

}  // namespace tavi_fuzz
