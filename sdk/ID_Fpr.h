/*
 * ID_Fpr: the fingerprint algorithm library, as the card service uses it.
 *
 * Calling convention: no published declaration gives one, so this system
 * takes __stdcall with undecorated export names (the library's .def lists
 * them without the i686 "@<bytes>"), as for the reader SDK termb. Bindings
 * look the names up at run time.
 *
 * 1 is success. A feature is 512 bytes, an image 256 x 360 8-bit grey pixels
 * (92160 bytes, top row first). The match functions write a 32-bit float
 * score through their last argument.
 */
#ifndef KESTROVA_SDK_ID_FPR_H
#define KESTROVA_SDK_ID_FPR_H

#if defined(_WIN32)
#define ID_FPR_API __stdcall
#else
#define ID_FPR_API
#endif

#define ID_FPR_FEATURE_BYTES 512
#define ID_FPR_IMAGE_BYTES 92160

#define ID_FPR_FN(name) id_fpr_##name##_fn

#define ID_FPR_DECLARE(ret, name, params) \
    ret ID_FPR_API name params;           \
    typedef ret(ID_FPR_API* ID_FPR_FN(name)) params;

#ifdef __cplusplus
extern "C" {
#endif

ID_FPR_DECLARE(int, FP_Begin, (void))
ID_FPR_DECLARE(int, FP_End, (void))
/* scannerType 255 and fingerCode 99 as the service passes them. */
ID_FPR_DECLARE(int, FP_FeatureExtract,
               (int scannerType, int fingerCode, const unsigned char* image, unsigned char* feature))
ID_FPR_DECLARE(int, FP_FeatureMatch,
               (const unsigned char* feature1, const unsigned char* feature2, float* score))
ID_FPR_DECLARE(int, FP_ImageMatch, (const unsigned char* image, const unsigned char* feature, float* score))

/* Bound so that a library without them counts as missing, but never called:
 * nothing here relies on their arguments, so none are declared. */
ID_FPR_DECLARE(int, FP_GetVersion, (void))
ID_FPR_DECLARE(int, FP_Compress, (void))
ID_FPR_DECLARE(int, FP_Decompress, (void))
ID_FPR_DECLARE(int, FP_GetQualityScore, (void))
ID_FPR_DECLARE(int, FP_GenFeatureFromEmpty1, (void))
ID_FPR_DECLARE(int, FP_GenFeatureFromEmpty2, (void))

#ifdef __cplusplus
}
#endif

/*
 * The card service's binding table, in binding order: the ten required entry
 * points, then the optional FP_End.
 */
// clang-format off
#define ID_FPR_REQUIRED_ENTRY_POINTS(X)                                             \
  X(FP_GetVersion) X(FP_Begin) X(FP_FeatureExtract) X(FP_FeatureMatch)              \
  X(FP_ImageMatch) X(FP_Compress) X(FP_Decompress) X(FP_GetQualityScore)            \
  X(FP_GenFeatureFromEmpty1) X(FP_GenFeatureFromEmpty2)
#define ID_FPR_OPTIONAL_ENTRY_POINTS(X) X(FP_End)
// clang-format on

#define ID_FPR_REQUIRED_ENTRY_POINT_COUNT 10

#endif /* KESTROVA_SDK_ID_FPR_H */
