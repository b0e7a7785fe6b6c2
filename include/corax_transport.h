/*
 * Types shared by the Corax transport libraries (netbridge, usbbridge, gprs)
 * and devhub.
 *
 * The transports look at a logger message only through its first byte: the
 * low 7 bits are the message's total length in bytes, bit 7 is ignored.
 *
 * Threads: periodic work (live data, the recording data stream) runs on a
 * timer thread that the transport library owns, not on the thread that
 * started it. The callbacks below are therefore called from that timer
 * thread. Each transport guards its one connection or device with a lock, so
 * a tick never interleaves with a host call in the middle of a message; the
 * callbacks themselves are called with no lock held and may call back into
 * the library. Data handed to a callback stay owned by the library and are
 * valid during the call only. A callback that is null is never called.
 */
#ifndef CORAX_TRANSPORT_H
#define CORAX_TRANSPORT_H

#include <stdint.h>

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Live data: one answer of the logger to the live-data request.
 * Called only with count > 0; `data` holds `count` bytes exactly as the
 * logger sent them.
 */
typedef void (*LiveDataCallback)(int32_t count, const uint8_t* data);

/*
 * Recording (OVD) data stream: one tick's worth of received bytes.
 * `count` is 0 when the tick received nothing. Return nonzero to go on,
 * zero to stop the stream (the transport then calls once more with count 0
 * and sends the stream stop message).
 */
typedef uint8_t (*StreamCallback)(int32_t count, const uint8_t* data);

#ifdef __cplusplus
}
#endif

#endif /* CORAX_TRANSPORT_H */
