/*
 * Second-stage loader for the logger's USB controller (EZ-USB FX2 family, or
 * the older AN21xx family when built with -DAN21XX).
 *
 * The controller's built-in firmware-load request 0xA0 reaches only its
 * internal memory. usbbridge puts this small program there first; it answers
 * the vendor request 0xA3, which writes (host to device) or reads (device to
 * host) any memory address: wValue is the address, wLength the byte count.
 * Every other request on endpoint 0 is refused with a stall. The program
 * takes over endpoint 0 (RENUM) without disconnecting, so the host keeps its
 * handle; request 0xA0 on CPUCS stays with the controller's core and ends the
 * loader by holding the 8051 in reset.
 */
#include <stdint.h>

#ifdef AN21XX
#define REG(name, address) __xdata __at(address) volatile uint8_t name
REG(USBCS, 0x7FD6);
REG(USBIRQ, 0x7FAB);
REG(EP0CS, 0x7FB4);
REG(IN0BC, 0x7FB5);
REG(OUT0BC, 0x7FC5);
__xdata __at(0x7FE8) volatile uint8_t SETUPDAT[8];
__xdata __at(0x7F00) volatile uint8_t IN0BUF[64];
__xdata __at(0x7EC0) volatile uint8_t OUT0BUF[64];
#define STALL_BIT 0x01
#define HSNAK_BIT 0x02
#define IN_BUSY (EP0CS & 0x04)
#define OUT_BUSY (EP0CS & 0x08)
#define ARM_OUT() (OUT0BC = 0)
#define OUT_COUNT() OUT0BC
#define SEND_IN(n) (IN0BC = (n))
#define OUT_BUFFER OUT0BUF
#define IN_BUFFER IN0BUF
#else
#define REG(name, address) __xdata __at(address) volatile uint8_t name
REG(USBCS, 0xE680);
REG(USBIRQ, 0xE65D);
REG(EP0CS, 0xE6A0);
REG(EP0BCH, 0xE68A);
REG(EP0BCL, 0xE68B);
__xdata __at(0xE6B8) volatile uint8_t SETUPDAT[8];
__xdata __at(0xE740) volatile uint8_t EP0BUF[64];
#define STALL_BIT 0x01
#define HSNAK_BIT 0x80
#define IN_BUSY (EP0CS & 0x02)
#define OUT_BUSY (EP0CS & 0x02)
#define ARM_OUT() (EP0BCL = 0)
#define OUT_COUNT() EP0BCL
#define SEND_IN(n) (EP0BCH = 0, EP0BCL = (n))
#define OUT_BUFFER EP0BUF
#define IN_BUFFER EP0BUF
#endif

#define RENUM_BIT 0x02
#define SUDAV_BIT 0x01
#define REQUEST_MEMORY 0xA3
#define TYPE_VENDOR_OUT 0x40
#define TYPE_VENDOR_IN 0xC0

/* usbbridge's simulated controller recognises a running loader by this text. */
__code const char loaderSignature[] = "CORAX-A3-LOADER";

static void writeMemory(uint16_t address, uint16_t length)
{
    while (length != 0) {
        uint8_t count;
        uint8_t i;
        ARM_OUT();
        while (OUT_BUSY)
            ;
        count = OUT_COUNT();
        if (count == 0)
            break;
        for (i = 0; i < count; ++i)
            *(__xdata uint8_t*)(address++) = OUT_BUFFER[i];
        length -= count < length ? count : length;
    }
}

static void readMemory(uint16_t address, uint16_t length)
{
    while (length != 0) {
        uint8_t count = length > 64 ? 64 : (uint8_t)length;
        uint8_t i;
        while (IN_BUSY)
            ;
        for (i = 0; i < count; ++i)
            IN_BUFFER[i] = *(__xdata uint8_t*)(address++);
        SEND_IN(count);
        length -= count;
    }
}

static void handleSetup(void)
{
    const uint8_t type = SETUPDAT[0];
    const uint8_t request = SETUPDAT[1];
    const uint16_t address = SETUPDAT[2] | (uint16_t)SETUPDAT[3] << 8;
    const uint16_t length = SETUPDAT[6] | (uint16_t)SETUPDAT[7] << 8;

    if (request == REQUEST_MEMORY && type == TYPE_VENDOR_OUT) {
        writeMemory(address, length);
        EP0CS = HSNAK_BIT;
    } else if (request == REQUEST_MEMORY && type == TYPE_VENDOR_IN) {
        readMemory(address, length);
        EP0CS = HSNAK_BIT;
    } else {
        EP0CS = STALL_BIT | HSNAK_BIT;
    }
}

void main(void)
{
    USBCS |= RENUM_BIT;
    for (;;) {
        if (USBIRQ & SUDAV_BIT) {
            USBIRQ = SUDAV_BIT; /* write 1 to clear */
            handleSetup();
        }
    }
}
