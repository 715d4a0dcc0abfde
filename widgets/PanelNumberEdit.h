// The main panel's number fields (tempo, default velocity, loop count). They take no typed
// characters at all: Enter or a double-click asks the panel to open the value entry dialog, and
// the spin button and the keypad's plus and minus keys step them.
#pragma once

#include "widgets/NumberEdit.h"

namespace kw {

class CPanelNumberEdit final : public CNumberEdit {
    Q_OBJECT
public:
    using CNumberEdit::CNumberEdit;

protected:
    bool handleChar(char16_t character) override;
    bool handleDoubleClick() override;
    void textEditedByUser() override;
    bool dropsEditingKey(int qtKey) const override;

private:
    void requestValueEntry();
};

} // namespace kw
