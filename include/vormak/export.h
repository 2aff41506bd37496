/* Symbol export for libvormak: only functions marked VORMAK_API are visible
   outside the shared object; everything else is built with hidden visibility. */
#ifndef VORMAK_EXPORT_H
#define VORMAK_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define VORMAK_API __attribute__((visibility("default")))
#else
#define VORMAK_API
#endif

#ifdef __cplusplus
#define VORMAK_BEGIN_DECLS extern "C" {
#define VORMAK_END_DECLS }
#else
#define VORMAK_BEGIN_DECLS
#define VORMAK_END_DECLS
#endif

#endif
