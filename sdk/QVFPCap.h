/*
 * QVFPCap: the fingerprint sensor library, as the card service uses it.
 *
 * Calling convention: no published declaration gives one, so this system
 * takes __stdcall with undecorated export names (the library's .def lists
 * them without the i686 "@<bytes>"), as for the reader SDK termb. Bindings
 * look the names up at run time.
 *
 * Integers are signed 32-bit. sensorInit returns 0 when the library is ready;
 * sensorOpen returns a handle or null; sensorCapture returns a value above 0
 * when an image of `size` bytes is in the caller's buffer. sensorGetParameterEx
 * writes a parameter's value into the caller's zeroed buffer, its first four
 * bytes a little-endian integer.
 */
#ifndef KESTROVA_SDK_QVFPCAP_H
#define KESTROVA_SDK_QVFPCAP_H

#if defined(_WIN32)
#define QVFPCAP_API __stdcall
#else
#define QVFPCAP_API
#endif

/* Parameter codes of sensorGetParameterEx. */
#define QVFPCAP_PARAM_WIDTH 1
#define QVFPCAP_PARAM_HEIGHT 2
#define QVFPCAP_PARAM_IMAGE_SIZE 106
/* Size of the value buffer the service passes (its length argument holds it). */
#define QVFPCAP_PARAM_BUFFER_SIZE 64

#define QVFPCAP_FN(name) qvfpcap_##name##_fn

#define QVFPCAP_DECLARE(ret, name, params) \
    ret QVFPCAP_API name params;           \
    typedef ret(QVFPCAP_API* QVFPCAP_FN(name)) params;

#ifdef __cplusplus
extern "C" {
#endif

QVFPCAP_DECLARE(int, sensorInit, (void))
QVFPCAP_DECLARE(int, sensorFree, (void))
QVFPCAP_DECLARE(void*, sensorOpen, (int index))
QVFPCAP_DECLARE(int, sensorClose, (void* handle))
QVFPCAP_DECLARE(int, sensorGetCount, (void))
QVFPCAP_DECLARE(int, sensorCapture, (void* handle, unsigned char* image, int size))
QVFPCAP_DECLARE(int, sensorGetParameterEx, (void* handle, int code, unsigned char* value, int* length))

/* Bound so that a library without them counts as missing, but never called:
 * nothing here relies on their arguments, so none are declared. */
QVFPCAP_DECLARE(int, sensorGetVersion, (void))
QVFPCAP_DECLARE(int, sensorGetParameter, (void))
QVFPCAP_DECLARE(int, sensorSetParameter, (void))
QVFPCAP_DECLARE(int, sensorSetParameterEx, (void))
QVFPCAP_DECLARE(int, sensorGetDevList, (void))

#ifdef __cplusplus
}
#endif

/*
 * The card service's binding table, in binding order; all 12 are required.
 * Use as: #define X(name) QVFPCAP_FN(name) name; QVFPCAP_ENTRY_POINTS(X)
 */
// clang-format off
#define QVFPCAP_ENTRY_POINTS(X)                                                     \
  X(sensorInit) X(sensorFree) X(sensorOpen) X(sensorClose) X(sensorGetCount)        \
  X(sensorGetVersion) X(sensorCapture) X(sensorGetParameter) X(sensorSetParameter)  \
  X(sensorGetParameterEx) X(sensorSetParameterEx) X(sensorGetDevList)
// clang-format on

#define QVFPCAP_ENTRY_POINT_COUNT 12

#endif /* KESTROVA_SDK_QVFPCAP_H */
