// The main window (TMainForm): the frame holding one module window per open module, the menus,
// tool bar and status bar, start-up and shut-down, opening and closing module windows and their
// arrangement side by side, the recent files, dropped files, the play commands and the handling
// of an unexpected error.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "editor/module_window.h"
#include "editor/theme_colours.h"
#include "model/settings.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/play_engine.h"
#include "shell/recent_files.h"

class QAction;
class QActionGroup;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSlider;
class QToolBar;
class QToolButton;

namespace nebrix {

inline constexpr const char* kMainCaption = "Nebrix Tracker 2.6.1";

// Where the program keeps its files.
struct TAppFolders {
  QString AppDataDir;    // the configuration and the files shared between running copies
  QString DocumentsDir;  // instruments, demo songs, the start-up template
  QString DemoFolder() const { return DocumentsDir + "/Demosongs"; }
};

class TMainForm : public QMainWindow, private IPlayListener {
  Q_OBJECT

 public:
  // The window is built in the order of start-up: folders, fonts, the shared-file watch, the
  // demo songs and their menu, defaults, the settings. `engine` plays; null means no sound
  // output.
  explicit TMainForm(std::unique_ptr<IPlayEngine> engine = nullptr, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- State (names as the rest of the program uses them) ----
  std::vector<TMDIChild*> WindowList;
  TRecentFileList RecentFiles;
  int StartupAction = 1;  // 0 template song, 1 blank module, 2 nothing
  QString TemplateSongPath;
  int DefaultTable = 2;
  QFont PatternFont;
  int GlobalVolume = 56;
  bool LoopOne = false;
  bool LoopAll = false;
  int ChildAreaWidth = 0;
  int ChildAreaHeight = 0;
  int NewModuleCounter = 0;
  bool ExportInProgress = false;
  bool StartupOpening = false;
  bool Closing = false;
  bool FirstRun = true;
  int ChanAllocIndex = 1;
  int ChipType = 2;  // 1 AY, 2 YM
  TSettings Settings;
  TWindowSettings WindowSettings;
  TColorTheme Theme = DefaultColorTheme();

  const TAppFolders& Folders() const { return folders_; }
  // The settings as read at start-up and written at the end.
  const TOptions& Options() const { return options_; }

  // ---- Start-up ----
  // Reads the program's arguments (without the program name); two or more are opened at once.
  void CheckCommandLine(const std::vector<std::string>& args);
  // Runs once the window is on screen: the command-line file, the first demo song on the first
  // run, or the start-up action.
  void StartupStep();
  // The names of the built-in demo songs in their fixed order.
  static std::vector<std::string> BuiltInDemoSongs();

  // ---- Module windows ----
  // Creates the window(s) of one song; count 1 for a plain module, 2 or 3 for a new group.
  // False when nothing was opened.
  bool OpenModule(const QString& path, int count = 1);
  bool CreateChildWrapper(const QString& path);
  void CloseStartupModule();
  TMDIChild* ActiveChild() const;
  QMdiSubWindow* SubWindowOf(const TMDIChild* child) const;
  QMdiArea* ModuleArea() const { return area_; }
  // The layout pass: one window fills the frame, several stand in one row.
  void LayoutChildren();
  void AddFileName(const QString& path);
  void OpenRecent(int index);
  void OpenDemosong(const QString& path);
  // Files dropped on the window, in order.
  void HandleDroppedFiles(const std::vector<std::string>& files);

  // ---- Play commands ----
  IPlayEngine& Engine() { return *engine_; }
  void Play1();
  void PlayPat();
  void PlayPatFromLine();
  void PlayFromLine();
  void PlayStop();
  void Stop();
  void ToggleLooping();
  void ToggleLoopingAll();
  void ToggleChip();
  void ToggleChanAlloc();
  void SetEmulatingChip(int chip);
  void SetChannelsAllocation(int index);
  void SetGlobalVolume(int volume);
  void DisableControls(bool lockEditor);
  void RestoreControls();
  bool NoPatterns() const;
  bool SomethingPlays() const;

  // The three notices of the playback side, on this window's thread.
  void HandlePlayingLine(int chip, uint32_t packed);
  void HandlePlayingCouldNotStart(const QString& message);
  void HandleOutputFinished();

  // ---- Failures ----
  // Backs up every window with unsaved changes and reports; the application ends the program
  // afterwards.
  void UnexpectedError();
  // Whether the shared-file watch runs (the sharing between running copies comes later).
  bool SharedFileWatchActive() const { return false; }

  // ---- Commands and panels, for the tests and the hot keys ----
  QAction* Action(const QString& name) const;
  QMenu* DemoMenu() const { return demoMenu_; }
  QLabel* StatusPanel(int i) const { return panels_[i]; }
  QToolBar* ToolBar() const { return toolBar_; }
  void UpdateActions();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // IPlayListener: may be called from the sound output's threads.
  void PlayingLine(int chip, uint32_t packed) override;
  void PlayingCouldNotStart(const std::string& message) override;
  void OutputFinished() override;

  void ComputeFolders();
  void ApplyOptions();
  void CollectOptions();
  void StartSharedFileWatch();
  void WriteOutDemoSongs();
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  void UnpackDemosongs();
  void UpdateRecentMenu();
  TMDIChild* NewChildWindow(std::unique_ptr<TModule> module, int index);
  void ChildDestroyed(TMDIChild* child);
  void CloseChild(TMDIChild* child);
  void FileOpen();
  void FileSave();
  void FileSaveAs();
  void FileClose();
  void FileNew();
  void ShowReadouts(TMDIChild* child);
  std::vector<TMDIChild*> PlayingSetOf(TMDIChild* active) const;
  bool StartPlay(TPlayRequest request, bool modulePlay);
  void ScrollToPlayingWindow(TMDIChild* child);
  void ImportThemeFile(const QString& path);
  QString ProposalFolder() const;

  std::unique_ptr<IPlayEngine> engine_;
  TAppFolders folders_;
  TFolders userFolders_;
  TOptions options_;
  TCommandLine commandLine_;
  QMdiArea* area_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  std::array<QLabel*, 3> panels_{};
  QMenu* fileMenu_ = nullptr;
  QMenu* demoMenu_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  std::array<QAction*, kRecentFileSlots> recentActions_{};
  QAction* recentSeparator_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QToolButton* chipButton_ = nullptr;
  QToolButton* mappingButton_ = nullptr;
  std::vector<TMDIChild*> playingSet_;
  bool playing_ = false;
  int playMode_ = kPlayPositions;
  bool inLayout_ = false;
  QSize lastClientSize_;
};

}  // namespace nebrix
