// The benchmark's host that is the real thing: the main window on Qt's
// offscreen platform, its buttons clicked and its prompts answered here.
#pragma once

#include <QStringList>
#include <memory>

#include "bench_host.h"
#include "user_prompts.h"

namespace pellor {
class CPellorDlg;
}

namespace pellor::bench {

class WindowHost : public BenchHost, private UserPrompts {
public:
    // The ports folder must hold the antenna's link already: the window
    // lists the ports when it starts.
    WindowHost();
    ~WindowHost() override;

    bool OpenPort(int32_t portNumber) override;
    void ConnectAntenna() override;
    void StartDownload(const std::string& path) override;
    void Shutdown() override;
    int LineCount() const override;
    int RedLineCount() const override;

private:
    void ShowBox(QWidget* owner, const QString& text, const QString& caption, BoxKind kind,
                 const QString& detail) override;
    void ShowPortError(QWidget* owner, const QString& message, std::function<void()> dismissed) override;
    std::optional<std::string> ChooseFile(QWidget* owner, const QString& filter,
                                          const QString& folder) override;
    void Click(int item);
    void NoteRows(int first, int last);

    std::unique_ptr<CPellorDlg> Window;
    std::string ChosenFile;
    QStringList WatchedText;
    int RedLines = 0;
};

}  // namespace pellor::bench
