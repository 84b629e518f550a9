// The folders the library works in. Buffers hold kPathBufferSize bytes.
// Each returns the buffer, or null on failure.
#pragma once

// Application Support of the user domain for selector 4, of the local domain
// for every other selector; created by the lookup when missing.
char* GetApplicationSupportFolder(char* buffer, int selector);
// GetApplicationSupportFolder + "/Velmo", that last folder created (0755).
char* GetMakerSupportFolder(char* buffer, int selector);
// The resolved path of the library's own file.
char* GetLibraryImagePath(char* buffer);
// The folder that holds the library's own file.
char* GetLibraryFolder(char* buffer);
