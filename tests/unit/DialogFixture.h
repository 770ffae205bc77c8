#pragma once
// The program's dialogs on the recording doubles: the dialog manager double
// knows templates 100 and 102 as the resource script describes them
// (ui/DialogTemplates.inc), and every backend the dialogs reach is installed
// (the product is not registered: tests of the patch run register it).
#include "DoublesFixture.h"
#include "platform/WindowsValues.h"
#include "ui/resource.h"

inline constexpr char kTemplateStatusText[] = "Press \"Apply Patch\" to start patch";

// Dialog units in pixels for the templates' font, MS Sans Serif 8 (base units
// 6 x 13), rounded to the nearest pixel.
inline int DialogUnitsWide(int units) {
    return (units * 6 + 2) / 4;
}
inline int DialogUnitsHigh(int units) {
    return (units * 13 + 4) / 8;
}

// Defines in `dialogs` the templates of the resource script, with their
// captions, sizes, controls and initial texts.
inline void DefineProgramTemplates(platform::RecordingDialogs& dialogs) {
    int id = 0;
    platform::DialogTemplate described;
#define CLASSIC_DIALOG(templateId, caption, width, height, style)                                  \
    id = templateId;                                                                               \
    described = {caption, DialogUnitsWide(width), DialogUnitsHigh(height), {}};
#define EXTENDED_DIALOG(templateId, caption, width, height, style, exStyle)                        \
    CLASSIC_DIALOG(templateId, caption, width, height, style)
#define ICON_CONTROL(controlId, iconGroup, style, x, y, width, height)                             \
    described.controls.push_back({controlId, "", iconGroup});
#define TEXT_CONTROL(controlId, text, windowClass, style, x, y, width, height, exStyle)            \
    described.controls.push_back({controlId, text});
#define END_DIALOG() dialogs.defineTemplate(id, described);
#define TEMPLATE_QUOTE "\""
#include "ui/DialogTemplates.inc"
#undef CLASSIC_DIALOG
#undef EXTENDED_DIALOG
#undef ICON_CONTROL
#undef TEXT_CONTROL
#undef END_DIALOG
#undef TEMPLATE_QUOTE
}

class DialogFixture : public DoublesFixture {
protected:
    void SetUp() override {
        DoublesFixture::SetUp();
        DefineProgramTemplates(dialogs);
    }
};
