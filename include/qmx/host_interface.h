/*
 * The host debugger interface of the QMX target drivers: the twelve exported functions, the
 * callback and message codes, and the records that cross between host and driver.
 *
 * The records keep the interface's field order. On 32-bit builds (the real host is a 32-bit
 * Windows program) their offsets and sizes are fixed and checked at compile time; on 64-bit
 * builds pointer fields are pointer-sized and the offsets after them move accordingly.
 */
#ifndef QMX_HOST_INTERFACE_H
#define QMX_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QMX_32BIT 1
#else
#define QMX_32BIT 0
#endif

#if defined(_WIN32)
#define QMX_EXPORT __declspec(dllexport)
#else
#define QMX_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Target addresses ------------------------------------------------------------------ */
/* Bits 24-31 the memory-space code, 16-23 bank or page, 0-15 the offset. */
#define QMX_SPACE_XDATA 0x01u
#define QMX_SPACE_DATA  0xF0u
#define QMX_SPACE_IDATA 0xF3u
#define QMX_SPACE_PDATA 0xFEu
#define QMX_SPACE_CODE  0xFFu

/* ---- Host callback codes ---------------------------------------------------------------- */
#define QMX_CB_PROGRESS       2  /* ProgressRecord */
#define QMX_CB_REGISTER_VIEW  3  /* RegisterView */
#define QMX_CB_COMMAND        4  /* breakpoint command text */
#define QMX_CB_REFRESH        5  /* NULL: refresh the views */
#define QMX_CB_STATUS_TEXT    8  /* status-line text */
#define QMX_CB_DEVICE_RECORD  9  /* device record to fill */
#define QMX_CB_SLOT_TABLE    12  /* memory cache slot table */
#define QMX_CB_FLASH_BLOCK   15  /* NULL or previous FlashParamBlock -> next block */

/* ---- wParam of the messages sent or posted to the host window ---------------------------- */
#define QMX_MSG_SERIAL_OUTPUT 3  /* sent; lParam = SerialOutputRecord* */
#define QMX_MSG_LINK_LOST     5  /* posted; lParam = 0 */
#define QMX_MSG_FLASH_TEXT    6  /* sent; lParam = text, while a flash download runs */
#define QMX_MSG_TEXT         12  /* sent; lParam = text */

/* ---- AG_Init request codes --------------------------------------------------------------- */
#define QMX_INIT_OPEN_SESSION       0x0100u  /* connect; 0 success, 1 failure */
#define QMX_INIT_FEATURE_FIRST      0x0201u  /* 0x0201-0x0207: feature bit queries */
#define QMX_INIT_FEATURE_LAST       0x0207u
#define QMX_INIT_GET_MENU           0x0307u  /* value: MenuEntry** to fill */
#define QMX_INIT_GET_DIALOG_UPDATE  0x0308u  /* value: void (**)(void) to fill */
#define QMX_INIT_ACTIVE_DIALOG      0x0309u  /* value: the host's active-dialog variable */
#define QMX_INIT_HOST_WINDOW        0x030Au  /* value: the host's main window */
#define QMX_INIT_BREAKPOINT_LIST    0x030Eu  /* value: BreakpointNode** list head */
#define QMX_INIT_CURRENT_PC         0x030Fu  /* value: the host's PC variable */
#define QMX_INIT_MESSAGE            0x0311u  /* value: the window message number */
#define QMX_INIT_CALLBACK           0x0312u  /* value: QmxHostCallback */
#define QMX_INIT_FLASH_PREPARE      0x0313u  /* flash download: erase step */
#define QMX_INIT_FLASH_RUN          0x0314u  /* flash download: program and verify */
#define QMX_INIT_END_SESSION        0x040Cu
#define QMX_INIT_RESET_TARGET       0x040Du

/* ---- AG_MemAcc codes and status --------------------------------------------------------- */
#define QMX_MEM_READ            1u
#define QMX_MEM_WRITE           2u
#define QMX_MEM_WRITE_CODE      3u
#define QMX_MEM_READ_CODE       4u
#define QMX_MEM_OK              0u
#define QMX_MEM_REFUSED         1u  /* target running or link lost */
#define QMX_MEM_READ_FAILED     2u
#define QMX_MEM_NOT_SERVED      3u
#define QMX_MEM_WRITE_FAILED    5u

/* ---- AG_GoStep codes --------------------------------------------------------------------- */
#define QMX_GO_STOP             1u  /* result 0: a run was stopped, 1: nothing ran */
#define QMX_GO_STEP             2u  /* count instructions */
#define QMX_GO_RUN_TO           3u  /* to the address of the AddressRecord */
#define QMX_GO_GO               4u  /* until a breakpoint or a stop */

typedef void* (*QmxHostCallback)(uint32_t code, void* argument);

/* ---- Extension menu --------------------------------------------------------------------- */
typedef struct MenuDialogRecord {
    uint32_t reopen;             /*  0 */
    void* window;                /*  4: the dialog's window while open */
    void* windowProcedure;       /*  8: unused */
    int32_t rect[4];             /* 12: left, top, right, bottom; -1 when not yet known */
    void (*update)(void);        /* 28 */
    void (*kill)(struct MenuDialogRecord* record); /* 32 */
} MenuDialogRecord;

typedef struct MenuEntry {
    int32_t kind;                /*  0: 1 item, -1 end of menu */
    const char* text;            /*  4 */
    void (*action)(struct MenuEntry* entry); /* 8 */
    uint32_t itemNumber;         /* 12 */
    uint32_t dialogNumber;       /* 16 */
    MenuDialogRecord* dialog;    /* 20 */
} MenuEntry;

#define QMX_MENU_ITEM 1
#define QMX_MENU_END  (-1)

/* ---- Address record --------------------------------------------------------------------- */
typedef struct AddressRecord {
    union {
        uint32_t address;        /* target address */
        uint16_t* attribute;     /* written by AG_MemAtt code 2 */
    };
    uint32_t errorAddress;       /* 0 on success, else the failing piece's tagged start */
    uint32_t length;             /* used by AG_MemAtt code 1 */
} AddressRecord;

/* ---- Breakpoints ------------------------------------------------------------------------ */
typedef struct BreakpointNode {
    struct BreakpointNode* next; /*  0 */
#if QMX_32BIT
    uint32_t hostReserved04;     /*  4 */
#endif
    uint32_t flags;              /*  8: bits 0-3 kind, bit 4 enabled */
    uint32_t address;            /* 12 */
    uint8_t hostReserved16[24];  /* 16 */
    int32_t remainingCount;      /* 40 */
    uint32_t secondCount;        /* 44 */
    uint32_t hostReserved48;     /* 48 */
    const char* command;         /* 52 */
} BreakpointNode;

#define QMX_BP_KIND_MASK    0x0Fu
#define QMX_BP_EXECUTION    0u
#define QMX_BP_CONDITIONAL  1u
#define QMX_BP_ACCESS       2u
#define QMX_BP_ENABLED      0x10u

/* ---- Register window -------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct RegisterGroup {
    uint8_t kind;                /* 0 */
    uint8_t displayFlags;        /* 1 */
    const char* name;            /* 2 */
} RegisterGroup;

typedef struct RegisterRow {
    uint8_t kind;                /*  0: 1 */
    uint16_t group;              /*  1 */
    uint16_t item;               /*  3 */
    char name[16];               /*  5 */
    uint8_t isPc;                /* 21 */
    uint8_t editable;            /* 22 */
    uint8_t changed;             /* 23 */
    uint8_t redraw;              /* 24 */
    char value[32];              /* 25 */
    uint32_t lastValue;          /* 57 */
    uint32_t hostOwned;          /* 61: the host's own; every tracked refresh sets it to 0 */
} RegisterRow;
#pragma pack(pop)

typedef struct RegisterView {
    uint32_t groupCount;
    uint32_t rowCount;
    RegisterGroup* groups;
    RegisterRow* rows;
    void (*getRowValue)(RegisterRow* row, uint32_t code);
    int32_t (*setRowValue)(RegisterRow* row, const uint8_t* value);
} RegisterView;

/* ---- Memory cache slot table ------------------------------------------------------------ */
typedef struct CacheSlot {
    uint8_t* data;               /* 65,540 bytes */
    uint16_t* attributes;        /* 65,540 words */
} CacheSlot;
#define QMX_CACHE_SLOTS 514

/* ---- Flash download --------------------------------------------------------------------- */
typedef struct ProgressRecord {
    uint32_t job;                /* 1 open, 2 close, 3 set position */
    uint32_t position;           /* percent */
    uint32_t low;                /* 0 when opened */
    uint32_t high;               /* 100 when opened */
    const char* label;
} ProgressRecord;

/* One block of a download image, handed out by callback 15. `first` is the target (CODE)
 * address of the block's first byte, `second` the address of its `count` bytes in the host's
 * memory. `second` is pointer-sized: 32 bits at offset 8 on the 32-bit host interface, a full
 * pointer on 64-bit POSIX hosts (where `total` then follows at offset 16). */
typedef struct FlashParamBlock {
    uint32_t first;
    uint32_t count;              /* 0 marks the end of the image */
    uintptr_t second;
    uint32_t total;              /* bytes of the whole image */
} FlashParamBlock;

/* ---- Serial window ---------------------------------------------------------------------- */
typedef struct SerialOutputRecord {
    uint32_t word[5];
} SerialOutputRecord;

/* ---- Records the driver reads at fixed offsets ------------------------------------------ */
#define QMX_DEVICE_RECORD_SIZE        757
#define QMX_DEVICE_RECORD_CLOCK       128   /* 32-bit target clock in Hz */
#define QMX_TARGET_OPTIONS_STRING     1300  /* inline NUL-terminated option string */
#define QMX_CAP_RECORD_OPTION_STRING  20    /* pointer to the option string buffer */

/* The device record the host fills at callback 9; the driver reads only the clock. */
#pragma pack(push, 1)
typedef struct DeviceRecord {
    uint8_t hostFields0[QMX_DEVICE_RECORD_CLOCK];
    uint32_t clockHz;
    uint8_t hostFields132[QMX_DEVICE_RECORD_SIZE - QMX_DEVICE_RECORD_CLOCK - 4];
} DeviceRecord;
#pragma pack(pop)

/* The head of the host's target-options record (EnumUv351); the option string is inline. */
typedef struct TargetOptionsRecord {
    uint8_t hostFields0[QMX_TARGET_OPTIONS_STRING];
    char optionString[1];  /* NUL-terminated, as long as the host's buffer */
} TargetOptionsRecord;

/* The head of the DllUv3Cap request record. */
typedef struct CapabilityRecord {
    uint8_t hostFields0[QMX_CAP_RECORD_OPTION_STRING];
    char* optionString;    /* the option string buffer, read and rewritten by the driver */
} CapabilityRecord;

/* ---- The exported functions ------------------------------------------------------------- */
QMX_EXPORT uint32_t AG_Init(uint32_t code, void* value);
QMX_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, AddressRecord* record, uint32_t count);
QMX_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t attribute, AddressRecord* record);
QMX_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t number, void* buffer);
QMX_EXPORT uint32_t AG_AllReg(uint32_t code, void* record);
QMX_EXPORT uint32_t AG_BpInfo(uint32_t code, void* pointer);
QMX_EXPORT BreakpointNode* AG_BreakFunc(uint32_t code, uint32_t count, AddressRecord* record, BreakpointNode* node);
QMX_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, AddressRecord* record);
QMX_EXPORT uint32_t AG_Serial(uint32_t code, uint32_t value1, uint32_t value2, uint32_t value3);
QMX_EXPORT uint32_t AG_HistFunc(uint32_t code, int32_t index, int32_t direction);
QMX_EXPORT int32_t DllUv3Cap(uint32_t code, void* record);
QMX_EXPORT int32_t EnumUv351(void* record, uint32_t code);

/* Function-pointer types, for hosts that resolve the exports by name. */
typedef uint32_t (*AG_Init_t)(uint32_t, void*);
typedef uint32_t (*AG_MemAcc_t)(uint32_t, uint8_t*, AddressRecord*, uint32_t);
typedef uint32_t (*AG_MemAtt_t)(uint32_t, uint32_t, AddressRecord*);
typedef uint32_t (*AG_RegAcc_t)(uint32_t, uint32_t, void*);
typedef uint32_t (*AG_AllReg_t)(uint32_t, void*);
typedef uint32_t (*AG_BpInfo_t)(uint32_t, void*);
typedef BreakpointNode* (*AG_BreakFunc_t)(uint32_t, uint32_t, AddressRecord*, BreakpointNode*);
typedef uint32_t (*AG_GoStep_t)(uint32_t, uint32_t, AddressRecord*);
typedef uint32_t (*AG_Serial_t)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef uint32_t (*AG_HistFunc_t)(uint32_t, int32_t, int32_t);
typedef int32_t (*DllUv3Cap_t)(uint32_t, void*);
typedef int32_t (*EnumUv351_t)(void*, uint32_t);

#ifdef __cplusplus
}
#endif

#if QMX_32BIT && defined(__cplusplus)
static_assert(sizeof(MenuEntry) == 24, "MenuEntry layout");
static_assert(offsetof(MenuEntry, dialog) == 20, "MenuEntry layout");
static_assert(offsetof(MenuDialogRecord, rect) == 12, "MenuDialogRecord layout");
static_assert(offsetof(MenuDialogRecord, update) == 28, "MenuDialogRecord layout");
static_assert(offsetof(MenuDialogRecord, kill) == 32, "MenuDialogRecord layout");
static_assert(sizeof(MenuDialogRecord) == 36, "MenuDialogRecord layout");
static_assert(offsetof(BreakpointNode, flags) == 8, "BreakpointNode layout");
static_assert(offsetof(BreakpointNode, address) == 12, "BreakpointNode layout");
static_assert(offsetof(BreakpointNode, remainingCount) == 40, "BreakpointNode layout");
static_assert(offsetof(BreakpointNode, secondCount) == 44, "BreakpointNode layout");
static_assert(offsetof(BreakpointNode, command) == 52, "BreakpointNode layout");
static_assert(sizeof(RegisterGroup) == 6, "RegisterGroup layout");
static_assert(sizeof(RegisterRow) == 65, "RegisterRow layout");
static_assert(offsetof(RegisterRow, value) == 25, "RegisterRow layout");
static_assert(offsetof(RegisterRow, lastValue) == 57, "RegisterRow layout");
static_assert(offsetof(RegisterRow, hostOwned) == 61, "RegisterRow layout");
static_assert(sizeof(RegisterView) == 24, "RegisterView layout");
static_assert(sizeof(AddressRecord) == 12, "AddressRecord layout");
static_assert(offsetof(AddressRecord, errorAddress) == 4, "AddressRecord layout");
static_assert(offsetof(AddressRecord, length) == 8, "AddressRecord layout");
static_assert(sizeof(CacheSlot) == 8, "CacheSlot layout");
static_assert(sizeof(ProgressRecord) == 20, "ProgressRecord layout");
static_assert(sizeof(FlashParamBlock) == 16, "FlashParamBlock layout");
static_assert(offsetof(FlashParamBlock, second) == 8, "FlashParamBlock layout");
static_assert(sizeof(SerialOutputRecord) == 20, "SerialOutputRecord layout");
static_assert(offsetof(CapabilityRecord, optionString) == 20, "CapabilityRecord layout");
#endif

#if defined(__cplusplus)
static_assert(sizeof(DeviceRecord) == QMX_DEVICE_RECORD_SIZE, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, clockHz) == QMX_DEVICE_RECORD_CLOCK, "DeviceRecord layout");
static_assert(offsetof(TargetOptionsRecord, optionString) == QMX_TARGET_OPTIONS_STRING, "TargetOptionsRecord layout");
static_assert(offsetof(CapabilityRecord, optionString) == QMX_CAP_RECORD_OPTION_STRING || !QMX_32BIT,
              "CapabilityRecord layout");
#endif

#endif /* QMX_HOST_INTERFACE_H */
