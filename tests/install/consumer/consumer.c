/* A host program built only against the installed headers and libraries. */
#include <stdio.h>

#include "devhub.h"
#include "usbbridge.h"

int main(void)
{
    const char* version = GetCoraxFirmwareVersion("/nonexistent.frm");
    printf("record %u bytes, message size %d, firmware version of a missing file \"%s\"\n",
           (unsigned)sizeof(DiagReplyRecord), (int)GetMessageSize(), version ? version : "(null)");
    return sizeof(DiagReplyRecord) == DEVHUB_RECORD_SIZE ? 0 : 1;
}
