// The program's dialog templates, in dialog units. Each lives in a file of its own beside this one.
#pragma once

#include "resources/DialogTemplate.h"

namespace kw {

const DialogTemplate& mainPanelTemplate();   // 102, the main panel form
const DialogTemplate& aboutTemplate();       // 100
const DialogTemplate& midiSetupTemplate();   // 148
const DialogTemplate& songEditTemplate();    // 152
const DialogTemplate& trackCopyTemplate();   // 116
const DialogTemplate& patternNameTemplate(); // the pattern name dialog
const DialogTemplate& editValueTemplate();   // the value entry dialog

} // namespace kw
