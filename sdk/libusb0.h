/*
 * libusb 0.1 as the Windows build ships it in "libusb0.dll", as the capture
 * library uses it. Declared from the public libusb 0.1 documentation and the
 * Windows port's layout:
 * - every function is __cdecl with an undecorated name;
 * - every structure is packed to 1 byte, pointer members included, so the
 *   offsets below differ from natural alignment on both targets;
 * - path buffers are 512 bytes; `location` is the Windows `unsigned long`,
 *   32 bits on both targets;
 * - usb_init returns nothing; a transfer that times out returns -116.
 * The capture library binds LIBUSB0_ENTRY_POINTS one by one at run time;
 * the simulated libusb0.dll implements them.
 */
#ifndef KESTROVA_SDK_LIBUSB0_H
#define KESTROVA_SDK_LIBUSB0_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define LIBUSB0_API __cdecl
#else
#define LIBUSB0_API
#endif

#define LIBUSB0_PATH_MAX 512
#define LIBUSB0_ETIMEDOUT (-116)

/* <windows.h> may define `interface` as a keyword macro; libusb names a
 * member and a parameter so. */
#pragma push_macro("interface")
#undef interface

#define LIBUSB0_ENDPOINT_IN 0x80
#define LIBUSB0_ENDPOINT_TYPE_BULK 2

#pragma pack(push, 1)

struct usb_endpoint_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
    uint8_t bRefresh;
    uint8_t bSynchAddress;
    unsigned char* extra;
    int extralen;
};

struct usb_interface_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
    struct usb_endpoint_descriptor* endpoint;
    unsigned char* extra;
    int extralen;
};

struct usb_interface {
    struct usb_interface_descriptor* altsetting;
    int num_altsetting;
};

struct usb_config_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t MaxPower;
    struct usb_interface* interface;
    unsigned char* extra;
    int extralen;
};

struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct usb_bus;

struct usb_device {
    struct usb_device* next;
    struct usb_device* prev;
    char filename[LIBUSB0_PATH_MAX];
    struct usb_bus* bus;
    struct usb_device_descriptor descriptor;
    struct usb_config_descriptor* config;
    void* dev;
    uint8_t devnum;
    uint8_t num_children;
    struct usb_device** children;
};

struct usb_bus {
    struct usb_bus* next;
    struct usb_bus* prev;
    char dirname[LIBUSB0_PATH_MAX];
    struct usb_device* devices;
    uint32_t location;
    struct usb_device* root_dev;
};

#pragma pack(pop)

typedef struct usb_dev_handle usb_dev_handle;

/* The entry points the capture library binds, in binding order:
 * X(result type, name, parameter list). */
#define LIBUSB0_ENTRY_POINTS(X)                                                                         \
    X(void, usb_init, (void))                                                                           \
    X(int, usb_find_busses, (void))                                                                     \
    X(int, usb_find_devices, (void))                                                                    \
    X(struct usb_bus*, usb_get_busses, (void))                                                          \
    X(usb_dev_handle*, usb_open, (struct usb_device * dev))                                             \
    X(int, usb_close, (usb_dev_handle * dev))                                                           \
    X(int, usb_set_configuration, (usb_dev_handle * dev, int configuration))                            \
    X(int, usb_claim_interface, (usb_dev_handle * dev, int interface))                                  \
    X(int, usb_release_interface, (usb_dev_handle * dev, int interface))                                \
    X(int, usb_control_msg,                                                                             \
      (usb_dev_handle * dev, int requesttype, int request, int value, int index, char* bytes, int size, \
       int timeout))                                                                                    \
    X(int, usb_bulk_read, (usb_dev_handle * dev, int ep, char* bytes, int size, int timeout))           \
    X(int, usb_clear_halt, (usb_dev_handle * dev, unsigned int ep))

#define LIBUSB0_ENTRY_POINT_COUNT 12

#define LIBUSB0_FN(name) libusb0_##name##_fn
#define LIBUSB0_DECLARE(ret, name, params) typedef ret(LIBUSB0_API* LIBUSB0_FN(name)) params;
LIBUSB0_ENTRY_POINTS(LIBUSB0_DECLARE)
#undef LIBUSB0_DECLARE

#ifdef __cplusplus
extern "C" {
#endif
#define LIBUSB0_DECLARE(ret, name, params) ret LIBUSB0_API name params;
LIBUSB0_ENTRY_POINTS(LIBUSB0_DECLARE)
#undef LIBUSB0_DECLARE
#ifdef __cplusplus
}
#endif

/* The packed layout, checked for the pointer size of the target (4 on i686,
 * 8 on x86_64 and on the native build, which shares the layout of x86_64). */
#ifdef __cplusplus
#define LIBUSB0_ASSERT(cond) static_assert(cond, #cond)
#else
#define LIBUSB0_ASSERT(cond) _Static_assert(cond, #cond)
#endif
#define LIBUSB0_P ((size_t)sizeof(void*))
LIBUSB0_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8);
LIBUSB0_ASSERT(offsetof(struct usb_endpoint_descriptor, wMaxPacketSize) == 4);
LIBUSB0_ASSERT(offsetof(struct usb_endpoint_descriptor, extra) == 9);
LIBUSB0_ASSERT(offsetof(struct usb_endpoint_descriptor, extralen) == 9 + LIBUSB0_P);
LIBUSB0_ASSERT(sizeof(struct usb_endpoint_descriptor) == 13 + LIBUSB0_P);
LIBUSB0_ASSERT(offsetof(struct usb_interface_descriptor, endpoint) == 9);
LIBUSB0_ASSERT(offsetof(struct usb_interface_descriptor, extralen) == 9 + 2 * LIBUSB0_P);
LIBUSB0_ASSERT(sizeof(struct usb_interface_descriptor) == 13 + 2 * LIBUSB0_P);
LIBUSB0_ASSERT(offsetof(struct usb_interface, num_altsetting) == LIBUSB0_P);
LIBUSB0_ASSERT(sizeof(struct usb_interface) == LIBUSB0_P + 4);
LIBUSB0_ASSERT(offsetof(struct usb_config_descriptor, interface) == 9);
LIBUSB0_ASSERT(offsetof(struct usb_config_descriptor, extralen) == 9 + 2 * LIBUSB0_P);
LIBUSB0_ASSERT(sizeof(struct usb_device_descriptor) == 18);
LIBUSB0_ASSERT(offsetof(struct usb_device_descriptor, idVendor) == 8);
LIBUSB0_ASSERT(offsetof(struct usb_device_descriptor, idProduct) == 10);
LIBUSB0_ASSERT(offsetof(struct usb_device_descriptor, bcdDevice) == 12);
LIBUSB0_ASSERT(offsetof(struct usb_device, filename) == 2 * LIBUSB0_P);
LIBUSB0_ASSERT(offsetof(struct usb_device, bus) == 2 * LIBUSB0_P + 512);
LIBUSB0_ASSERT(offsetof(struct usb_device, descriptor) == 3 * LIBUSB0_P + 512);
LIBUSB0_ASSERT(offsetof(struct usb_device, config) == 3 * LIBUSB0_P + 530);
LIBUSB0_ASSERT(offsetof(struct usb_device, devnum) == 5 * LIBUSB0_P + 530);
LIBUSB0_ASSERT(offsetof(struct usb_device, children) == 5 * LIBUSB0_P + 532);
LIBUSB0_ASSERT(sizeof(struct usb_device) == 6 * LIBUSB0_P + 532);
LIBUSB0_ASSERT(offsetof(struct usb_bus, devices) == 2 * LIBUSB0_P + 512);
LIBUSB0_ASSERT(offsetof(struct usb_bus, location) == 3 * LIBUSB0_P + 512);
LIBUSB0_ASSERT(offsetof(struct usb_bus, root_dev) == 3 * LIBUSB0_P + 516);
LIBUSB0_ASSERT(sizeof(struct usb_bus) == 4 * LIBUSB0_P + 516);
#undef LIBUSB0_P
#undef LIBUSB0_ASSERT

#pragma pop_macro("interface")

#endif /* KESTROVA_SDK_LIBUSB0_H */
