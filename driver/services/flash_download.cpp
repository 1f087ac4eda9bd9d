/*
 * Carries out the host's flash download. eraseStep checks that the device answers and is
 * supported, then erases it only when the erase option bit is set. programAndVerify walks the
 * host's image once to program and once to verify, each pass run only when its option bit is set.
 * Each walk fetches blocks from the host one after another, hands each to the programmer hooks and
 * drives the shared progress record through open (job 1), update (job 3) and close (job 2). A
 * failing block ends the download at once: an error line, a closed progress bar and a cleared
 * flash-in-progress flag, just as a finished download leaves them.
 */
#include "services/flash_download.h"

#include <cstdarg>
#include <cstdio>

#include "settings/settings.h"

namespace qmx {

// Longer text is cut by vsnprintf to fit the buffer, so each call hands the host one string of at
// most 255 characters.
void FlashDownload::print(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    c_.host.hostPrintText(text);
}

void FlashDownload::reportError(const char* text) { print("*** Error: %s\n", text); }

void FlashDownload::openProgress(const char* label) {
    // The whole record is reset, so a verify pass that follows a program pass starts a fresh bar
    // with its own label.
    progress_ = {1, 0, 0, 100, label};
    c_.host.callHost(QMX_CB_PROGRESS, &progress_);
}

void FlashDownload::setProgress(uint32_t percent) {
    progress_.job = 3;
    // A computed percentage above 100 is shown as 100.
    progress_.position = percent > 100 ? 100 : percent;
    c_.host.callHost(QMX_CB_PROGRESS, &progress_);
}

void FlashDownload::closeProgress() {
    progress_.job = 2;
    c_.host.callHost(QMX_CB_PROGRESS, &progress_);
}

uint32_t FlashDownload::eraseStep() {
    // Both device checks run before the erase bit is looked at, so a download without erase still
    // fails here on a silent or unsupported device.
    if (hooks_.deviceResponds() != 0) {
        reportError("Programming failed. Device in programming socket does not response.");
        return 1;
    }
    if (hooks_.deviceSupported() != 0) {
        reportError("Programming failed. This device is not supported");
        return 1;
    }
    // Without the erase bit the step succeeds with nothing erased and no line printed.
    if (!(c_.settings.optionBits & kFlashErase)) return 0;
    if (hooks_.eraseDevice() != 0) {
        reportError("Flash Erase failed.");
        return 1;
    }
    print("Flash Erase Done.\n");
    return 0;
}

int FlashDownload::walkImage(Pass pass) {
    const bool program = pass == Pass::Program;
    openProgress(program ? "Loading..." : "Verifying...");
    uint32_t total = 0;
    // The first request passes null; each later one passes back the block just handled, and the
    // host answers with the next.
    const FlashParamBlock* block = static_cast<const FlashParamBlock*>(c_.host.callHost(QMX_CB_FLASH_BLOCK, nullptr));
    // A null block ends the image, as a block with count 0 does.
    while (block && block->count != 0) {
        uint32_t failAddress = 0;
        const int result = program ? hooks_.programBlock(block->first, block->second, block->count, failAddress)
                                   : hooks_.verifyBlock(block->first, block->second, block->count, failAddress);
        if (result != 0) {
            const char* reason = hooks_.failureReason();
            char text[128];
            // Example: a program failure at 0x1A2 with a reason "busy" reads "Flash Write Failed
            // at 01A2: busy"; %04X pads to four hex digits, and wider addresses print in full.
            std::snprintf(text, sizeof text, "%s at %04X%s%s", program ? "Flash Write Failed" : "Flash Verify Failed",
                          failAddress, reason ? ": " : "", reason ? reason : "");
            reportError(text);
            closeProgress();
            // programAndVerify returns at once on this result, so the failing walk must end flash
            // mode itself.
            c_.flashInProgress = false;
            return result;
        }
        total += block->count;
        // A block without a total reports the walk as complete rather than dividing by zero.
        setProgress(block->total ? static_cast<uint32_t>(total * 100u) / block->total : 100u);
        block = static_cast<const FlashParamBlock*>(
            c_.host.callHost(QMX_CB_FLASH_BLOCK, const_cast<FlashParamBlock*>(block)));
    }
    setProgress(100);
    if (program) {
        print("Flash Write Done: %d bytes programmed.\n", static_cast<int>(total));
        // Only the program pass closes its bar here; a verify bar stays open until
        // programAndVerify closes it after the last pass.
        closeProgress();
    } else {
        print("Flash Verify Done: %d bytes verified.\n", static_cast<int>(total));
    }
    return 0;
}

uint32_t FlashDownload::programAndVerify() {
    int result = 0;
    if (c_.settings.optionBits & kFlashProgram) {
        result = walkImage(Pass::Program);
        if (result != 0) return static_cast<uint32_t>(result);
    }
    if (c_.settings.optionBits & kFlashVerify) {
        result = walkImage(Pass::Verify);
        if (result != 0) return static_cast<uint32_t>(result);
    }
    // This also runs when neither pass bit is set, closing a bar that this request never opened.
    closeProgress();
    c_.flashInProgress = false;
    return 0;
}

}  // namespace qmx
