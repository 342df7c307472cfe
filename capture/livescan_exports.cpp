// The 20 exports: each hands its call to the delegate library when that
// provides the function, and runs the built-in code otherwise.
#include "delegate.h"
#include "livescan.h"
#include "livescan_builtin.h"

#define KV_EXPORT(name, params, args, lookup)                     \
    extern "C" int LIVESCAN_API name params {                     \
        if (LIVESCAN_FN(name) delegated = BoundDelegate().name) { \
            return delegated args;                                \
        }                                                         \
        return Builtin_##name args;                               \
    }
LIVESCAN_EXPORTS(KV_EXPORT)
#undef KV_EXPORT
