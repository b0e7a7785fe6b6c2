/* devhub.h is a C header: this program includes it from C, links
 * libdevhub.so and calls the exports as a C host would. Without an engine
 * every export must fail without touching a link. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "devhub.h"

/* Counted by CHECK; main exits with 1 when any check failed. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement that works after an unbraced if; a failed
   check prints file, line and the condition's text but does not stop the run, so every export
   still gets called. */
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                              \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

/* show, edit, keepAlive and live only have the signatures the registration exports take, so
   registering them can be checked; keepAlive clears abortRequest, so it never asks for an abort. */
static void show(const char* text, uint8_t kind, uint8_t length)
{
    (void)text;
    (void)kind;
    (void)length;
}

static void edit(const char* text, int32_t length)
{
    (void)text;
    (void)length;
}

static void keepAlive(uint8_t* abortRequest, int32_t reserved)
{
    (void)reserved;
    *abortRequest = 0;
}

static void live(int32_t count, const uint8_t* data)
{
    (void)count;
    (void)data;
}

int main(void)
{
    static DiagReplyRecord record;
    uint8_t code = 77;
    int32_t value = 5;
    uint8_t buffer[64];

    /* The layout checks tie the C struct to the size and field offsets that DEVHUB_RECORD_SIZE and
       a C host rely on. */
    CHECK(sizeof(DiagReplyRecord) == DEVHUB_RECORD_SIZE);
    CHECK(offsetof(DiagReplyRecord, rawArea) == 20053);
    CHECK(offsetof(DiagReplyRecord, replyCode) == 40220);
    memset(&record, 0, sizeof record);
    record.replyCode = -1;
    /* After zeroing, setting replyCode to -1 must make byte 40220 of the record 0xFF, showing that
       the field starts exactly there. */
    CHECK(((const uint8_t*)&record)[40220] == 0xFF);

    /* With no engine the exports give 0 or NULL, and code keeps 77, showing nothing was written
       through the pointer; SetVantorMessageBox, SetVantorEditMessageBoxProcedure and
       HXUCloseDevice are checked for 1 instead. */
    CHECK(GetFormPointer() == NULL);
    CHECK(SendCheckInterface(&code) == 0);
    CHECK(SendCheckConnections(&code) == 0);
    CHECK(code == 77);
    CHECK(SendCheckUSBSpeed(&value) == 0);
    CHECK(ChangeInterface() == 0);
    CHECK(OpenComms() == 0);
    CHECK(CloseComms() == 0);
    CHECK(SetVantorMessageBox(NULL) == 1);
    CHECK(SetVantorMessageBoxProcedure(show) == 0);
    CHECK(SetVantorEditMessageBoxProcedure(edit) == 1);
    SetVantorKeepAlive(keepAlive);
    CHECK(HxuReceivesCallBackToVantor(live) == 0);
    CHECK(StopLiveData() == 0);
    CHECK(VantorCloseRequest() == 0);
    CHECK(StopWaitPings() == 0);
    CHECK(GetMessageSize() == 0);
    SendNewInterfaceMessage(3);
    ClearRxBuffer();
    CHECK(CoraxDebug_USBStop() == 0);
    CHECK(CoraxDebug_USBStart() == 0);
    CHECK(CoraxDebug_Hint(1, &value, buffer, (int32_t)sizeof buffer) == 0);
    CHECK(CoraxDebug_Status(1, &value, buffer, (int32_t)sizeof buffer) == 0);
    CHECK(OpenSettings(0) == 0);
    CHECK(HXUCloseDevice() == 1);
    /* Unregisters `edit` again so no procedure stays registered when main returns. */
    SetVantorEditMessageBoxProcedure(NULL);

    /* The "ok" line is printed only when every check held. */
    if (failures == 0) {
        printf("devhub C API: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
