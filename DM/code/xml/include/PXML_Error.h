/* Status codes of the XML library (1001-1098); the portability layer's
 * codes pass through unchanged. */
#ifndef PXML_ERROR_H
#define PXML_ERROR_H

#define PXML_E_STATE 1001u          /* no such item for the event, or no operation fits */
#define PXML_E_NULL 1002u
#define PXML_E_NO_MEMORY 1003u
#define PXML_E_CHARSET 1004u
#define PXML_E_NOT_WELL_FORMED 1013u
#define PXML_E_DOCTYPE_PLACE 1015u
#define PXML_E_SECOND_DOCTYPE 1016u
#define PXML_E_SECOND_ROOT 1018u
#define PXML_E_ENTITY 1020u
#define PXML_E_EVENT 1022u
#define PXML_E_INDEX 1027u
#define PXML_E_PREFIX 1029u
#define PXML_E_EOF_DELIMITED 1031u
#define PXML_E_EOF_NAME 1032u
#define PXML_E_LOOK_BACK 1033u
#define PXML_E_LOOK_AHEAD 1034u
#define PXML_E_AFTER_END 1035u
#define PXML_E_WBXML_VALUE 1062u    /* WBXML writer: a value it cannot encode */
#define PXML_E_NO_WBXML_TABLE 1063u    /* WBXML writer: no language for the DOCTYPE */
#define PXML_E_NO_DTD_FILE 1097u

#endif
