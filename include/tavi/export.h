/*
 * Declaration helpers shared by the public headers: the export marker of an
 * entry point, and noexcept when the header is read as C++ (no entry point
 * lets an exception escape).
 */
#ifndef TAVI_EXPORT_H
#define TAVI_EXPORT_H

#ifndef KVX_EXPORT
#define KVX_EXPORT __attribute__((visibility("default")))
#endif

#ifndef KVX_NOEXCEPT
#ifdef __cplusplus
#define KVX_NOEXCEPT noexcept
#else
#define KVX_NOEXCEPT
#endif
#endif

#endif /* TAVI_EXPORT_H */
