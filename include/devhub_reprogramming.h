/*
 * devhub: the two firmware-reprogramming requests a host may send itself.
 *
 * Reprogramming a logger as a whole (file choice, the run over USB or
 * LiveSpool, progress) is done on devhub's firmware page (OpenSettings with
 * page 1). These exports send one request each through the engine (see
 * devhub.h: call OpenDevice first, one thread, one exchange at a time) and
 * return false without an engine. They touch nothing on the firmware page.
 */
#ifndef CORAX_DEVHUB_REPROGRAMMING_H
#define CORAX_DEVHUB_REPROGRAMMING_H

#include <stdint.h>

#ifndef CORAX_API
#define CORAX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Request 98 00 00 without the normal-request mark, 1000 ms reply time-out.
 * True when a data reply arrived. */
CORAX_API uint8_t SendHXUReprogramm(void);

/* Request 70 without the normal-request mark; the reply time-out stays as
 * the previous exchange left it. True when a data reply arrived. */
CORAX_API uint8_t HXUSendFirmwareToDallas(void);

#ifdef __cplusplus
}
#endif

#endif
