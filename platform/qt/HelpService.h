// The program's help: the contents page and numbered topics (the hot keys, the MIDI set-up
// dialog, the track copy dialog), shown in a help window. Behind an interface so that dialogs can
// offer Help without knowing the window, and tests can see which topic was asked for.
#pragma once

class QWidget;

namespace kw {

class HelpService {
public:
    virtual ~HelpService() = default;
    virtual void showContents(QWidget* owner) = 0;
    // Returns false for a topic number the help does not have.
    virtual bool showContext(QWidget* owner, int context) = 0;
};

} // namespace kw
