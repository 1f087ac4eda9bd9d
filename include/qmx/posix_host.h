/*
 * The host contract of the QMX target drivers on POSIX systems.
 *
 * On Windows a host passes its main window to the driver and receives window messages; the
 * driver shows message boxes and dialogs through the Win32 dialog manager. On POSIX there is no
 * such system service, so the driver library exports one more function, QmxAttachHost(), which
 * the host calls right after loading the library. The QmxHostApi it passes holds C function
 * pointers that mirror the Win32 calls the driver makes (SendMessageA, PostMessageA,
 * MessageBoxA, MessageBeep, DialogBox, CreateDialog/DestroyWindow/GetWindowRect for the one
 * modeless window) plus one that names the device behind "COM<n>".
 *
 * Without an attached host the driver still works: sends and posts are dropped, message boxes
 * answer their default button, dialogs end with Cancel, modeless windows cannot be created and
 * "COM<n>" is /dev/ttyS<n-1>.
 *
 * Records of the host interface keep their field order on 64-bit hosts, with pointer fields
 * pointer-sized. For a flash download this concerns FlashParamBlock (host_interface.h): its
 * `second` field carries the address of the block's bytes in the host's memory and is a full
 * pointer, so `total` follows at offset 16 instead of 12.
 *
 * Every function pointer may be NULL; the driver then behaves as without a host for that call.
 * The driver copies the QmxHostApi structure; the context pointer is passed back unchanged.
 * Calls arrive on whichever host thread is inside the driver at that moment.
 */
#ifndef QMX_POSIX_HOST_H
#define QMX_POSIX_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message-box styles and answers: the Win32 values, so one set of constants serves both. */
#define QMX_MB_OK            0x00000000u
#define QMX_MB_OKCANCEL      0x00000001u
#define QMX_MB_YESNOCANCEL   0x00000003u
#define QMX_MB_YESNO         0x00000004u
#define QMX_MB_TYPEMASK      0x0000000Fu
#define QMX_MB_ICONWARNING   0x00000030u
#define QMX_IDOK     1
#define QMX_IDCANCEL 2
#define QMX_IDYES    6
#define QMX_IDNO     7

/* Kinds of dialog controls. */
enum QmxControlKind {
    QMX_CONTROL_STATIC = 0,       /* a text label */
    QMX_CONTROL_GROUPBOX = 1,     /* a frame with a caption */
    QMX_CONTROL_PUSHBUTTON = 2,
    QMX_CONTROL_DEFPUSHBUTTON = 3,
    QMX_CONTROL_CHECKBOX = 4,     /* automatic check box */
    QMX_CONTROL_RADIO = 5,        /* automatic radio button; radios of one group exclude each other */
    QMX_CONTROL_DROPDOWN = 6,     /* drop-down list: entries, one selection or none */
    QMX_CONTROL_EDIT = 7,         /* read-only edit field */
    QMX_CONTROL_BITMAP = 8
};

/* One control of a dialog template. Static texts and group boxes have id -1 unless they have
 * an id in the template. `group` numbers the radio groups (0 for controls outside any group);
 * x, y, w, h are the template's rectangle in dialog units. */
typedef struct QmxDialogControl {
    int32_t id;
    int32_t kind;          /* enum QmxControlKind */
    const char* text;
    int32_t group;
    int32_t x, y, w, h;
} QmxDialogControl;

/* A dialog template: the same id, caption, controls and texts as the Win32 resource. */
typedef struct QmxDialogTemplate {
    int32_t id;
    const char* caption;   /* "" for a dialog without caption */
    int32_t width, height; /* dialog units */
    const char* font;
    int32_t fontSize;
    int32_t controlCount;
    const QmxDialogControl* controls;
} QmxDialogTemplate;

/* A running dialog, handed to QmxHostApi.runDialog(). The host shows it (or plays a script
 * against it) using the calls below, which read a control's state and act on it exactly as a
 * user would. The dialog has already been initialised when runDialog() is called; it ends
 * when an action ends it (OK, Cancel, a button that closes it, or close()), after which
 * runDialog() must return the value of `result()`. */
typedef struct QmxDialog {
    const QmxDialogTemplate* dialogTemplate;
    void* self; /* the driver's; pass it back to every call */

    int32_t (*isChecked)(void* self, int32_t id);
    int32_t (*isEnabled)(void* self, int32_t id);
    int32_t (*entryCount)(void* self, int32_t id);
    const char* (*entryText)(void* self, int32_t id, int32_t index);
    int32_t (*selection)(void* self, int32_t id);   /* -1 when nothing is selected */
    const char* (*text)(void* self, int32_t id);    /* current text of a control */

    void (*click)(void* self, int32_t id);          /* push button, check box or radio */
    void (*select)(void* self, int32_t id, int32_t index); /* choose a drop-down entry */
    void (*close)(void* self);                      /* Esc or the close box */

    int32_t (*ended)(void* self);                   /* 1 once the dialog has ended */
    int32_t (*result)(void* self);                  /* its end value (1 OK, 2 Cancel, ...) */
} QmxDialog;

/* A modeless window, handed to QmxHostApi.createWindow(). The window has no owner: it lives
 * beside the host's windows until the driver destroys it. The host reports what the user does
 * with it through the two calls below, on the host's own thread (the one that calls the
 * driver's menu actions), and never after destroyWindow() for it has returned. */
typedef struct QmxModelessWindow {
    const QmxDialogTemplate* dialogTemplate;
    QmxDialog* dialog;     /* its controls, read as for a modal dialog */
    void* self;            /* the driver's; pass it back to every call */
    /* Where to put the window: screen rectangle left, top, right, bottom (the size is
     * right - left by bottom - top); rect[0] == -1 asks the host to centre it. */
    int32_t rect[4];
    /* The window became the active window (1) or stopped being it (0). */
    void (*activated)(void* self, void* window, int32_t active);
    /* The user closed the window (its close box). The driver answers with destroyWindow(),
     * before this call returns. */
    void (*closeRequest)(void* self);
} QmxModelessWindow;

typedef struct QmxHostApi {
    void* context;
    /* SendMessageA(window, message, wParam, lParam): returns after the host has handled it. */
    intptr_t (*send)(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    /* PostMessageA: must not block; lParam carries no pointer the host may keep. */
    int32_t (*post)(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    /* MessageBoxA: returns the Win32 id of the button chosen (QMX_IDOK, QMX_IDYES, ...). */
    int32_t (*messageBox)(void* context, void* owner, const char* text, const char* caption, uint32_t style);
    /* MessageBeep(type). */
    void (*beep)(void* context, uint32_t type);
    /* The device behind "COM<n>" (e.g. a pseudo-terminal), or NULL for the default
     * /dev/ttyS<n-1>. The driver copies the text at once. */
    const char* (*comPortPath)(void* context, int32_t n);
    /* Runs a modal dialog owned by `owner` until it ends; returns its result. A message box
     * that the dialog itself shows meanwhile has the QmxDialog* as its owner. */
    int32_t (*runDialog)(void* context, void* owner, QmxDialog* dialog);

    /* ---- Modeless windows ----
     * Creates and shows a modeless window; returns its handle (any non-NULL value of the
     * host's choosing, which the driver stores in the menu's MenuDialogRecord and in the
     * active-dialog variable) or NULL when it cannot. The QmxModelessWindow stays valid until
     * destroyWindow() for the handle. */
    void* (*createWindow)(void* context, const QmxModelessWindow* window);
    /* Destroys a window made by createWindow(). A window that is active at that moment is
     * first reported inactive. */
    void (*destroyWindow)(void* context, void* window);
    /* The window's screen rectangle now (left, top, right, bottom); 0 when unknown. */
    int32_t (*windowRect)(void* context, void* window, int32_t rect[4]);
} QmxHostApi;

/* Exported by libQmxBond.so and libQmxStd.so. NULL detaches the host. */
void QmxAttachHost(const QmxHostApi* api);

#ifdef __cplusplus
}
#endif

#endif /* QMX_POSIX_HOST_H */
