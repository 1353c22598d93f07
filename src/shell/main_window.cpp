/*
 * Builds the program's main frame, with its actions, menus, tool bar and status panels, and runs
 * the module windows inside it from opening to shut-down. WindowList, kept in the order of the row
 * on screen, is the state shared by layout, menus, playback and closing. Opening a module loads
 * it, wraps it in windows, then has LayoutChildren arrange the row and fit the frame. Play
 * commands go through StartPlay to the engine, whose notices come back as queued calls and act on
 * playingSet_. The constructor loads the settings and ApplyOptions spreads them; closeEvent
 * gathers them again and saves them.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "editor/message_box.h"
#include "editor/pattern_editor.h"
#include "editor/positions_grid.h"
#include "formats/module_loader.h"
#include "shell/built_in_fonts.h"
#include "shell/channel_mapping.h"
#include "shell/demo_songs.h"
#include "shell/window_layout.h"

// The program's resources live in a static library; they are registered before first use.
static void InitProgramResources() {
  // The macro declares a global function, so this wrapper has to stand outside the namespace for
  // the resource symbol to link.
  Q_INIT_RESOURCE(nebrix);
}

namespace nebrix {

namespace {

QString Quoted(const QString& s) {
  return "\"" + s + "\"";
}

// Text fields keep every key but Esc for themselves.
bool IsTextField(const QWidget* w) {
  // A null widget gives false, since qobject_cast passes null through; eventFilter relies on this
  // when nothing has the focus.
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

}  // namespace

// ---- Creation ----

TMainForm::TMainForm(std::unique_ptr<IPlayEngine> engine, QWidget* parent)
    : QMainWindow(parent), engine_(std::move(engine)) {
  InitProgramResources();
  // Without an engine from the caller the silent one is used, so the rest of the class can call
  // engine_ without testing it for null.
  if (!engine_) engine_ = std::make_unique<TNoSoundOutput>();
  engine_->SetListener(this);
  setObjectName("MainForm");
  setWindowTitle(kMainCaption);

  area_ = new QMdiArea(this);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setBackground(QColor(QRgb(Theme[kFullScreenBackground])));
  area_->viewport()->installEventFilter(this);
  setCentralWidget(area_);
  connect(area_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
    if (auto* child = sub ? qobject_cast<TMDIChild*>(sub->widget()) : nullptr) ShowReadouts(child);
    UpdateActions();
  });

  // The order matters: the menus and the tool bar look actions up by name, so the actions come
  // first. UnpackDemosongs further down fills demoMenu_, which BuildMenus makes, and the defaults
  // below write to the buttons and the slider of the tool bar.
  BuildActions();
  BuildMenus();
  BuildToolBar();
  BuildStatusBar();

  ComputeFolders();
  InstallBuiltInFonts();
  setAcceptDrops(true);
  StartSharedFileWatch();
  WriteOutDemoSongs();
  UnpackDemosongs();

  // Defaults that the configuration replaces.
  NewModuleCounter = 0;
  RecentFiles.Clear();
  SetChannelsAllocation(ChanAllocIndex);
  SetEmulatingChip(ChipType);
  LoopOne = LoopAll = false;
  GlobalVolume = volumeSlider_->value();
  PatternFont = QFont("Consolas", 15);
  PatternFont.setBold(true);
  PatternFont.setStyleHint(QFont::Monospace);
  WindowSettings.patternFont = PatternFont;

  // The settings are loaded only now because ApplyOptions writes into widgets, actions and the
  // engine, all of which must exist. With no screen at hand the context keeps its zero sizes.
  TLoadContext context;
  context.Folders = userFolders_;
  if (QScreen* s = screen()) {
    context.Screen = {s->geometry().width(), s->geometry().height(), s->availableGeometry().width(),
                      s->availableGeometry().height()};
  }
  context.FontAvailable = [](const std::string& face) {
    const QString f = QString::fromStdString(face);
    if (QFontDatabase::hasFamily(f)) return true;
    for (const TBuiltInFont& b : kBuiltInFonts)
      if (f == b.face) return true;  // shipped, or drawn with the fallback face
    return false;
  };
  // QFontInfo describes the font that was really matched for the name, so a missing face is judged
  // by the one that stands in for it.
  context.FontValid = [](const std::string& face) {
    return QFontInfo(QFont(QString::fromStdString(face))).fixedPitch();
  };
  FirstRun = LoadOptions(options_, context).FirstRun;
  ApplyOptions();
  UpdateRecentMenu();
  // Installed on the application, so eventFilter sees the events of every widget, not just the two
  // it was attached to earlier. It comes late because the filter schedules UpdateActions, which
  // needs the finished actions and menus.
  qApp->installEventFilter(this);
  UpdateActions();
  setMinimumHeight(kMinimumFrameHeight);
  resize(900, 720);
}

// The listener is taken away before Stop, so that stopping sends no notice to a form being torn
// down. The signals are cut next, because ChildDestroyed would otherwise run for each window and
// touch WindowList, the panels and the engine. The area is deleted by hand: left to the base
// class, it would go after this class's own members were already gone.
TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  engine_->SetListener(nullptr);
  engine_->Stop();
  // The module windows go first, while everything their notices reach still exists.
  Closing = true;
  disconnect(area_, nullptr, this, nullptr);
  for (TMDIChild* c : WindowList) disconnect(c, nullptr, this, nullptr);
  WindowList.clear();
  delete area_;
}

void TMainForm::ComputeFolders() {
  // The folders are kept twice: as plain strings for LoadOptions and as QString for the Qt file
  // calls of this class.
  userFolders_ = FoldersFromEnvironment();
  folders_.AppDataDir = QString::fromStdString(userFolders_.AppDataDir);
  folders_.DocumentsDir = QString::fromStdString(userFolders_.DocumentsDir);
}

// Spreads the loaded record over the form, the widgets and the engine. Values with limits go
// through their setters first, and the engine then receives the adjusted member, not the raw
// option: a ChipType of 5 becomes 2 before SetChipType sees it.
void TMainForm::ApplyOptions() {
  const TOptions& o = options_;
  Settings = o.Settings;
  StartupAction = o.StartupAction;
  TemplateSongPath = QString::fromStdString(o.TemplateSongPath);
  DefaultTable = o.Settings.DefaultTable;
  RecentFiles.SetEntries(o.RecentFiles);
  PatternFont = QFont(QString::fromStdString(o.TrackFontName), o.TrackFontSize);
  PatternFont.setBold(o.TrackFontBold);
  PatternFont.setStyleHint(QFont::Monospace);
  WindowSettings.patternFont = PatternFont;
  WindowSettings.envelopeAsNote = o.EnvelopeAsNote;
  WindowSettings.decBaseLines = o.DecBaseLines;
  WindowSettings.decBaseNoise = o.DecBaseNoise;
  WindowSettings.disableSeparators = o.DisableSeparators;
  WindowSettings.centerOffset = o.CenterOffset;
  WindowSettings.positionSize = o.PositionSize;
  engine_->ApplySettings(o.Settings);
  LoopOne = o.Settings.LoopMode == 1;
  LoopAll = o.Settings.LoopMode == 2;
  // setChecked emits toggled but not triggered, and the looping slots hang on triggered, so
  // setting the tick here does not flip the mode again.
  Action("ToggleLooping")->setChecked(LoopOne);
  Action("ToggleLoopingAll")->setChecked(LoopAll);
  engine_->SetLooping(LoopOne, LoopAll);
  SetGlobalVolume(o.Settings.GlobalVolume);
  SetEmulatingChip(o.Settings.ChipType);
  engine_->SetChipType(ChipType);
  SetChannelsAllocation(o.Settings.ChanAllocIndex);
  engine_->SetChannelMapping(ChanAllocIndex);
  // The group entries start ticked, so an option of false changes the state and fires toggled,
  // which hides the group's buttons; an option of true changes nothing.
  if (auto* menu = toolBar_->findChild<QMenu*>("ToolBarMenu"))
    for (int g = 0; g < 3 && g < menu->actions().size(); ++g)
      menu->actions()[g]->setChecked(o.ToolBar[g]);
  // A width or height of 0 means that no geometry is known, and the frame is then left where it
  // is.
  if (o.WindowWidth > 0 && o.WindowHeight > 0) {
    setGeometry(o.WindowX, o.WindowY, o.WindowWidth, std::max(o.WindowHeight, kMinimumFrameHeight));
  }
  if (o.WindowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// The reverse of ApplyOptions, run before saving. Just the values that live in the form are copied
// back; the other fields of options_, such as the font and editor settings, keep what was loaded.
void TMainForm::CollectOptions() {
  TOptions& o = options_;
  o.Settings.LoopMode = LoopOne ? 1 : LoopAll ? 2 : 0;
  o.Settings.GlobalVolume = GlobalVolume;
  o.Settings.ChipType = ChipType;
  o.Settings.ChanAllocIndex = ChanAllocIndex;
  o.StartupAction = StartupAction;
  o.TemplateSongPath = TemplateSongPath.toStdString();
  o.RecentFiles = RecentFiles.Entries();
  if (auto* menu = toolBar_->findChild<QMenu*>("ToolBarMenu"))
    for (int g = 0; g < 3 && g < menu->actions().size(); ++g)
      o.ToolBar[g] = menu->actions()[g]->isChecked();
  o.WindowMaximized = isMaximized();
  // A maximized frame reports the size of the screen, so the record keeps its earlier geometry.
  // Otherwise the width is that of one module window plus the frame's own parts: with a
  // ChildAreaWidth of 700, a frame of 1420 and a viewport of 1400, 720 is stored. Without a
  // laid-out window the plain frame width is used.
  if (!isMaximized()) {
    o.WindowX = x();
    o.WindowY = y();
    o.WindowWidth =
        ChildAreaWidth > 0 ? ChildAreaWidth + (width() - area_->viewport()->width()) : width();
    o.WindowHeight = height();
  }
}

void TMainForm::StartSharedFileWatch() {
  // Running copies will share their settings and copy buffers through files in AppDataDir; that
  // feature is not part of this program yet, so nothing is watched (see SharedFileWatchActive).
}

std::vector<std::string> TMainForm::BuiltInDemoSongs() {
  std::vector<std::string> names;
  QDirIterator it(":/demosongs", {"*.nx2"}, QDir::Files);
  while (it.hasNext()) names.push_back(QFileInfo(it.next()).fileName().toStdString());
  // The resource iterator promises no useful order, while the menu's separators and the first-run
  // song both depend on one. The sort is by characters, so "10_x" comes before "2_x".
  std::sort(names.begin(), names.end());
  return names;
}

void TMainForm::WriteOutDemoSongs() {
  const QString folder = folders_.DemoFolder();
  QDir().mkpath(folder);
  for (const auto& name : BuiltInDemoSongs()) {
    const QString target = folder + "/" + QString::fromStdString(name);
    // A file already in the folder is left alone, so a user's changes to a demo song survive the
    // next start, while a deleted one comes back.
    if (QFileInfo::exists(target)) continue;
    QFile::copy(":/demosongs/" + QString::fromStdString(name), target);
    // Files copied out of the resources arrive read-only; the owner gets the right to write so
    // that they can be saved or replaced.
    QFile::setPermissions(
        target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  }
}

void TMainForm::UnpackDemosongs() {
  demoMenu_->clear();
  // The namespace has to be spelled out, because inside the class the plain name means this
  // method, which takes no arguments.
  for (const auto& e :
       nebrix::UnpackDemosongs(BuiltInDemoSongs(), folders_.DemoFolder().toStdString())) {
    if (e.separator) {
      demoMenu_->addSeparator();
      continue;
    }
    const QString path = QString::fromStdString(e.path);
    QAction* a = demoMenu_->addAction(QString::fromStdString(e.caption));
    a->setStatusTip(path);
    a->setToolTip(path);
    connect(a, &QAction::triggered, this, [this, path] { OpenDemosong(path); });
  }
}

// ---- Actions, menus, tool bar, status bar ----

void TMainForm::BuildActions() {
  // A command whose feature comes later is present and disabled.
  auto make = [this](const char* name, const QString& text, const QKeySequence& key = {}) {
    // Each action is a direct child of the form with its name as object name, which is how Action
    // finds it. Adding it to the form as well makes its shortcut work even when it sits in no menu
    // or tool bar.
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setEnabled(false);
    addAction(a);
    return a;
  };
  // For commands that work already: the action is enabled at once and its slot connected. For
  // those that depend on open windows or on playback, UpdateActions takes over the enabled state
  // later.
  auto makeWith = [this, make](const char* name, const QString& text, const QKeySequence& key,
                               auto slot) {
    QAction* a = make(name, text, key);
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QStyle* st = style();
  makeWith("FileNew1", "&New", QKeySequence("Ctrl+N"), [this] {
    FileNew();
  })->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  make("NewTurbosound", "New &Turbosound", QKeySequence("Shift+Ctrl+N"));
  make("NewTurbosound3", "New Turbosound 3");
  make("JoinTracks", "Join Tracks...");
  makeWith("FileOpen1", "&Open", QKeySequence("Ctrl+O"), [this] {
    FileOpen();
  })->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  makeWith("FileClose1", "&Close", QKeySequence("Ctrl+W"), [this] { FileClose(); });
  makeWith("FileSave1", "&Save", QKeySequence("Ctrl+S"), [this] {
    FileSave();
  })->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
  makeWith("FileSaveAs1", "Save &As...", QKeySequence("Shift+Ctrl+S"), [this] { FileSaveAs(); });
  make("SaveAsTwoModules", "Save As 2 modules..");
  makeWith("SaveAsTemplate", "Set As Startup Template", {}, [this] {
    TMDIChild* c = ActiveChild();
    if (!c) return;
    const QString path = folders_.DocumentsDir + "/template.nx2";
    QDir().mkpath(folders_.DocumentsDir);
    // The earlier value of the flag is put back, not plain false, and before the early return, so
    // a failed save cannot leave the recent files blocked or lift a block set elsewhere.
    const bool suppressed = RecentFiles.SuppressRecent;
    RecentFiles.SuppressRecent = true;
    bool ok = c->SavePT3(path, true, folders_.DemoFolder());
    RecentFiles.SuppressRecent = suppressed;
    if (!ok) return;
    // From here on the program starts with this song: 0 is the "open the template" choice of
    // StartupStep. CollectOptions carries both values into the configuration when the program
    // closes.
    StartupAction = 0;
    TemplateSongPath = path;
    ShowMessage(this, TMessageKind::kInformation, "Save As Template",
                "Done. Song is successfully saved as a startup template.");
  });
  make("ExportToWAV", "Export to WAV...");
  make("ExportPSGAct", "Export PSG...");
  make("SaveSNDH", "Save in SNDH (Atari ST)");
  make("SaveZX", "Save with ZX Spectrum player");
  make("Options", "Options...", QKeySequence("Shift+Ctrl+O"));
  makeWith("FileExit1", "E&xit", {}, [this] { close(); });

  make("Undo", "Undo", QKeySequence("Ctrl+Z"))->setIcon(st->standardIcon(QStyle::SP_ArrowBack));
  make("Redo", "Redo", QKeySequence("Ctrl+Shift+Z"))
      ->setIcon(st->standardIcon(QStyle::SP_ArrowForward));
  // Makes one slot out of two member functions, one per kind of text widget. The focused widget is
  // looked up when the command runs, not when the menu is built, and with the focus elsewhere
  // nothing happens.
  auto textCommand = [this](auto lineOp, auto textOp) {
    return [this, lineOp, textOp] {
      QWidget* w = QApplication::focusWidget();
      if (auto* e = qobject_cast<QLineEdit*>(w))
        (e->*lineOp)();
      else if (auto* t = qobject_cast<QTextEdit*>(w))
        (t->*textOp)();
    };
  };
  makeWith("EditCut1", "Cu&t", QKeySequence("Ctrl+X"),
           textCommand(&QLineEdit::cut, &QTextEdit::cut));
  makeWith("EditCopy1", "&Copy", QKeySequence("Ctrl+C"),
           textCommand(&QLineEdit::copy, &QTextEdit::copy));
  makeWith("EditPaste1", "&Paste", QKeySequence("Ctrl+V"),
           textCommand(&QLineEdit::paste, &QTextEdit::paste));
  make("CopyToModplugAct", "Copy to OpenMPT", QKeySequence("Ctrl+Alt+C"));
  make("CopyToRenoiseAct", "Copy to Renoise", QKeySequence("Ctrl+Shift+C"));
  make("CopyToFamiAct", "Copy to FamiTracker", QKeySequence("Alt+C"));
  make("TracksManager", "Tracks manager", QKeySequence("Ctrl+T"));
  make("GlobalTransposition", "Global transposition", QKeySequence("Ctrl+Alt+T"));

  makeWith("PlayStop", "Play/Stop", QKeySequence(Qt::Key_Space), [this] {
    PlayStop();
  })->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
  makeWith("PlayFromLine", "Play from Line", QKeySequence(Qt::Key_F5), [this] { PlayFromLine(); });
  makeWith("Play1", "Play from Start", QKeySequence(Qt::Key_F6), [this] {
    Play1();
  })->setIcon(st->standardIcon(QStyle::SP_MediaSkipBackward));
  makeWith("PlayPatFromLine", "Play pattern", QKeySequence(Qt::Key_F7), [this] {
    PlayPatFromLine();
  })->setIcon(st->standardIcon(QStyle::SP_MediaSeekForward));
  makeWith("PlayPat", "Play pattern from start", QKeySequence(Qt::Key_F8), [this] {
    PlayPat();
  })->setIcon(st->standardIcon(QStyle::SP_MediaSkipForward));
  makeWith("Stop", "Stop", QKeySequence(Qt::Key_Escape), [this] {
    Stop();
  })->setIcon(st->standardIcon(QStyle::SP_MediaStop));
  auto* loop = makeWith("ToggleLooping", "Toggle looping", QKeySequence("Ctrl+L"),
                        [this] { ToggleLooping(); });
  loop->setCheckable(true);
  loop->setIcon(st->standardIcon(QStyle::SP_BrowserReload));
  auto* loopAll = makeWith("ToggleLoopingAll", "Toggle looping all", QKeySequence("Ctrl+Alt+L"),
                           [this] { ToggleLoopingAll(); });
  loopAll->setCheckable(true);
  make("ToggleSamples", "Toggle samples", QKeySequence("Ctrl+M"));
  makeWith("ToggleChip", "AY/YM", QKeySequence("Ctrl+Alt+C"), [this] { ToggleChip(); });
  // Ctrl+Alt+C belongs to "Copy to OpenMPT" while the pattern editor has a selection; until the
  // pattern blocks exist the chip toggle takes the key.
  Action("CopyToModplugAct")->setShortcut({});
  makeWith("ToggleChanAlloc", "Channel mapping", QKeySequence("Ctrl+Alt+A"),
           [this] { ToggleChanAlloc(); });

  makeWith("Maximize1", "&Maximize", QKeySequence("Ctrl+Alt+F"), [this] { showMaximized(); });
  makeWith("Normal", "&Normal", QKeySequence("Ctrl+Alt+G"), [this] { showNormal(); });
  makeWith("HelpAbout1", "&About...", {}, [this] {
    ShowMessage(this, TMessageKind::kInformation, "About",
                "Nebrix Tracker II 2.6.1\nA music editor for the AY-3-8910 and YM2149 sound "
                "chips.");
  });
}

// Searches direct children only, so entries made inside a menu cannot be found by accident. An
// unknown name gives null and the callers use the result unchecked, so a name used elsewhere must
// match one from BuildActions letter for letter.
QAction* TMainForm::Action(const QString& name) const {
  return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void TMainForm::BuildMenus() {
  fileMenu_ = menuBar()->addMenu("&File");
  for (const char* n : {"FileNew1", "NewTurbosound", "NewTurbosound3", "JoinTracks", "FileOpen1"})
    fileMenu_->addAction(Action(n));
  demoMenu_ = fileMenu_->addMenu("Open &Demosong");
  demoMenu_->setObjectName("DemoMenu");
  for (const char* n :
       {"FileClose1", "FileSave1", "FileSaveAs1", "SaveAsTwoModules", "SaveAsTemplate"})
    fileMenu_->addAction(Action(n));
  fileMenu_->addSeparator();
  fileMenu_->addAction(Action("ExportToWAV"));
  fileMenu_->addAction(Action("ExportPSGAct"));
  QMenu* exports = fileMenu_->addMenu("Exports");
  exports->addAction(Action("SaveSNDH"));
  exports->addAction(Action("SaveZX"));
  exports->setEnabled(false);
  fileMenu_->addSeparator();
  fileMenu_->addAction(Action("Options"));
  fileMenu_->addSeparator();
  // The slots are made once and empty. Each one captures its index, not a path, so
  // UpdateRecentMenu can change the captions without connecting anything again.
  for (int i = 0; i < kRecentFileSlots; ++i) {
    recentActions_[i] = fileMenu_->addAction(QString(), this, [this, i] { OpenRecent(i); });
    recentActions_[i]->setObjectName(QString("Recent%1").arg(i));
  }
  recentSeparator_ = fileMenu_->addSeparator();
  fileMenu_->addAction(Action("FileExit1"));

  QMenu* edit = menuBar()->addMenu("&Edit");
  for (const char* n : {"Undo", "Redo"}) edit->addAction(Action(n));
  edit->addSeparator();
  for (const char* n : {"EditCut1", "EditCopy1", "EditPaste1"}) edit->addAction(Action(n));
  edit->addSeparator();
  for (const char* n : {"CopyToModplugAct", "CopyToRenoiseAct", "CopyToFamiAct"})
    edit->addAction(Action(n));
  edit->addSeparator();
  edit->addAction(Action("TracksManager"));
  edit->addAction(Action("GlobalTransposition"));

  QMenu* play = menuBar()->addMenu("&Play");
  for (const char* n : {"PlayStop", "PlayFromLine", "Play1", "PlayPatFromLine", "PlayPat", "Stop",
                        "ToggleLooping", "ToggleLoopingAll", "ToggleSamples"})
    play->addAction(Action(n));

  windowMenu_ = menuBar()->addMenu("&Window");
  // The window list is rebuilt each time the menu opens, so opening, closing and renaming need no
  // upkeep here. Clearing deletes the entries the menu owns; Maximize and Normal belong to the
  // form and are merely taken out and put back.
  connect(windowMenu_, &QMenu::aboutToShow, this, [this] {
    windowMenu_->clear();
    windowMenu_->addAction(Action("Maximize1"));
    windowMenu_->addAction(Action("Normal"));
    if (!WindowList.empty()) windowMenu_->addSeparator();
    for (TMDIChild* c : WindowList) {
      QAction* a = windowMenu_->addAction(c->Caption());
      a->setCheckable(true);
      a->setChecked(c == ActiveChild());
      connect(a, &QAction::triggered, this, [this, c] {
        // The captured window may be gone by now. SubWindowOf compares the pointer without
        // following it, so an entry for a closed window finds nothing and is ignored.
        if (auto* sub = SubWindowOf(c)) area_->setActiveSubWindow(sub);
      });
    }
  });
  // Filled once here as well, because the handler above does not run before the menu first opens.
  windowMenu_->addAction(Action("Maximize1"));
  windowMenu_->addAction(Action("Normal"));

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(Action("HelpAbout1"));
}

void TMainForm::BuildToolBar() {
  toolBar_ = addToolBar("Tool bar");
  toolBar_->setObjectName("ToolBar");
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(18, 18));
  // Records what belongs to each of the three groups, with its closing separator, so that the
  // context menu can hide both together. Undo, Redo, the chip and mapping buttons, Options and the
  // volume are in no group and stay visible.
  std::array<std::vector<QAction*>, 3> groups;
  auto add = [this](const char* n) {
    toolBar_->addAction(Action(n));
    return Action(n);
  };
  for (const char* n : {"FileNew1", "FileOpen1", "FileSave1"}) groups[0].push_back(add(n));
  groups[0].push_back(toolBar_->addSeparator());
  add("Undo");
  add("Redo");
  toolBar_->addSeparator();
  for (const char* n : {"PlayStop", "Play1", "PlayPatFromLine", "PlayPat", "ToggleLooping",
                        "ToggleLoopingAll", "ToggleSamples"})
    groups[1].push_back(add(n));
  Action("ToggleLoopingAll")->setIconText("All");
  Action("ToggleSamples")->setIconText("Smp");
  groups[1].push_back(toolBar_->addSeparator());
  Action("TracksManager")->setIconText("Trk");
  Action("GlobalTransposition")->setIconText("Trn");
  for (const char* n : {"TracksManager", "GlobalTransposition"}) groups[2].push_back(add(n));
  groups[2].push_back(toolBar_->addSeparator());

  chipButton_ = new QToolButton(toolBar_);
  chipButton_->setObjectName("ChipButton");
  chipButton_->setToolTip("Emulated chip");
  chipButton_->setText("YM");
  connect(chipButton_, &QToolButton::clicked, this, [this] { ToggleChip(); });
  toolBar_->addWidget(chipButton_);
  mappingButton_ = new QToolButton(toolBar_);
  mappingButton_->setObjectName("MappingButton");
  mappingButton_->setToolTip("Channel mapping");
  mappingButton_->setText("ABC");
  connect(mappingButton_, &QToolButton::clicked, this, [this] { ToggleChanAlloc(); });
  toolBar_->addWidget(mappingButton_);
  toolBar_->addSeparator();
  Action("Options")->setIconText("Options");
  add("Options");
  volumeSlider_ = new QSlider(Qt::Horizontal, toolBar_);
  volumeSlider_->setObjectName("VolumeSlider");
  volumeSlider_->setRange(0, 64);
  volumeSlider_->setPageStep(8);
  // Set before the signal is connected, so this starting value does not reach SetGlobalVolume; the
  // constructor reads it from the slider instead.
  volumeSlider_->setValue(56);
  volumeSlider_->setFixedWidth(90);
  volumeSlider_->setToolTip("Volume");
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int v) { SetGlobalVolume(v); });
  toolBar_->addWidget(volumeSlider_);

  // The context menu shows or hides the three groups.
  toolBar_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(toolBar_);
  menu->setObjectName("ToolBarMenu");
  const char* names[3] = {"File", "Play", "Track tools"};
  for (int g = 0; g < 3; ++g) {
    QAction* a = menu->addAction(names[g]);
    a->setCheckable(true);
    a->setChecked(true);
    // The lambda needs its own copy, since groups is a local that is gone when this method
    // returns.
    auto actions = groups[g];
    connect(a, &QAction::toggled, this, [this, actions](bool on) {
      for (QAction* x : actions)
        if (QWidget* w = toolBar_->widgetForAction(x)) w->setVisible(on);
    });
  }
  connect(toolBar_, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& p) { menu->popup(toolBar_->mapToGlobal(p)); });
}

void TMainForm::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(bar);
    panels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    panels_[i]->setFrameShape(QFrame::StyledPanel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
  }
  // The two right panels get a fixed width measured from sample texts, so changing numbers during
  // play do not shift the bar. They are permanent widgets, which a status tip, such as the path of
  // a demo song, does not cover as it does panel 0.
  QFontMetrics fm(panels_[1]->font());
  panels_[1]->setFixedWidth(fm.horizontalAdvance("12345:1230:12345") + 10);
  panels_[2]->setFixedWidth(fm.horizontalAdvance("00:00 / 00:00") + 6);
  panels_[0]->setMinimumWidth(40);
  bar->addWidget(panels_[0], 1);
  bar->addPermanentWidget(panels_[1]);
  bar->addPermanentWidget(panels_[2]);
  // A double click on panel 1 copies the position read-out.
  panels_[1]->installEventFilter(this);
}

// ---- Command line and start-up ----

void TMainForm::CheckCommandLine(const std::vector<std::string>& args) {
  commandLine_ = nebrix::CheckCommandLine(args);
  // Paths are made absolute because OpenModule finds a module that is already open by comparing
  // path strings; a relative spelling of the same file would open it twice.
  for (const auto& f : commandLine_.openAtOnce)
    OpenModule(QFileInfo(QString::fromStdString(f)).absoluteFilePath(), 1);
}

void TMainForm::StartupStep() {
  // The first case that applies wins: the module file named on the command line, files already
  // opened by CheckCommandLine, the first demo song on a first run, and last the StartupAction
  // setting. A theme file does not end the search, so a song or blank module can still follow it.
  if (!commandLine_.moduleFile.empty()) {
    CreateChildWrapper(
        QFileInfo(QString::fromStdString(commandLine_.moduleFile)).absoluteFilePath());
    return;
  }
  if (!commandLine_.openAtOnce.empty()) return;
  if (!commandLine_.themeFile.empty())
    ImportThemeFile(QString::fromStdString(commandLine_.themeFile));
  if (FirstRun) {
    auto songs = BuiltInDemoSongs();
    if (!songs.empty())
      OpenDemosong(folders_.DemoFolder() + "/" + QString::fromStdString(songs[0]));
    return;
  }
  // Opening the start-up song should not count as the user's choice, so it stays out of the recent
  // files. StartupOpening makes NewChildWindow mark the window as a start-up module, which lets
  // CloseStartupModule replace it with the next module opened.
  RecentFiles.SuppressRecent = true;
  StartupOpening = true;
  if (StartupAction == 0) {
    if (!TemplateSongPath.isEmpty()) {
      if (QFileInfo::exists(TemplateSongPath))
        CreateChildWrapper(TemplateSongPath);
      else
        TemplateSongPath.clear();
    }
  } else if (StartupAction == 1) {
    CreateChildWrapper(QString());
  }
  StartupOpening = false;
  RecentFiles.SuppressRecent = false;
}

void TMainForm::ImportThemeFile(const QString&) {
  // Colour theme files are read by the theme editor, which is not part of the program yet; the
  // file is left alone rather than reported as imported or as invalid.
}

// ---- Opening and closing module windows ----

TMDIChild* TMainForm::ActiveChild() const {
  QMdiSubWindow* sub = area_->activeSubWindow();
  // The area reports no active window while the focus is outside it or the program is in the
  // background; the current one still tells which window a command means.
  if (!sub && !area_->subWindowList().isEmpty()) sub = area_->currentSubWindow();
  return sub ? qobject_cast<TMDIChild*>(sub->widget()) : nullptr;
}

QMdiSubWindow* TMainForm::SubWindowOf(const TMDIChild* child) const {
  // Compares addresses without following the pointer, so it may be asked about a window that no
  // longer exists. Gives null when nothing matches.
  for (QMdiSubWindow* sub : area_->subWindowList())
    if (sub->widget() == child) return sub;
  return nullptr;
}

QString TMainForm::ProposalFolder() const {
  // Both branches give a temporary string, and binding it to a const reference keeps it alive to
  // the end of the method.
  const QString& first =
      RecentFiles.Entries()[0].empty()
          ? QString()
          : QFileInfo(QString::fromStdString(RecentFiles.Entries()[0])).absolutePath();
  return first.isEmpty() ? QDir::homePath() : first;
}

// Makes one module window, appends it to WindowList and wires its signals. The caller still has to
// set file name and partners, call InitTrack, show it, lay it out and set Ready; OpenModule does
// these in that order.
TMDIChild* TMainForm::NewChildWindow(std::unique_ptr<TModule> module, int index) {
  auto* child = new TMDIChild(std::move(module), WindowSettings);
  child->WindowNumber = static_cast<int>(WindowList.size());
  child->SetCaption(QString("New module %1").arg(NewModuleCounter));
  child->StartupModule = StartupOpening;
  child->DemoFolder = folders_.DemoFolder();
  child->ProposalFolder = ProposalFolder();
  child->SetTheme(Theme);
  child->ChipNumber = index + 1;
  WindowList.push_back(child);

  // A new window joins the row at its right end.
  int rowEnd = 0;
  // right() is the last column inside the window, hence the 1: a window at 0 with a width of 300
  // ends at 299, and the new one starts at 300.
  for (QMdiSubWindow* other : area_->subWindowList())
    if (!other->isMaximized()) rowEnd = std::max(rowEnd, other->geometry().right() + 1);
  auto* sub = area_->addSubWindow(child);
  sub->move(rowEnd, 0);
  // Closing the frame then deletes it together with the module window, and that deletion is what
  // leads to ChildDestroyed.
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowIcon(QIcon());
  sub->setOption(QMdiSubWindow::RubberBandResize, false);
  connect(child, &TMDIChild::ReadoutsChanged, this,
          [this, child](const QString& c, const QString& t) {
            // Windows in the background may report too, for instance the partners in a playing
            // group, but the panels show just the active one.
            if (child == ActiveChild()) {
              panels_[1]->setText(c);
              panels_[2]->setText(t);
            }
          });
  connect(child, &TMDIChild::HelpTextChanged, this,
          [this](const QString& text) { panels_[0]->setText(QString(text).replace('\n', "  ")); });
  connect(child, &TMDIChild::ModifiedChanged, this, [this] { UpdateActions(); });
  connect(child, &TMDIChild::CaptionChanged, this, [this, child] {
    // Only a lone, finished window lends the frame its caption. Until Ready is set, the title is
    // left to LayoutChildren.
    if (WindowList.size() == 1 && WindowList.front() == child && child->Ready)
      setWindowTitle(QString("%1 - [%2]").arg(kMainCaption, child->Caption()));
  });
  connect(child, &TMDIChild::FileSaved, this, [this](const QString& path) { AddFileName(path); });
  // destroyed is sent when the module window's own part is already gone, so the captured pointer
  // may be compared but not followed.
  connect(child, &QObject::destroyed, this, [this, child] { ChildDestroyed(child); });
  return child;
}

// Opens a file, or with an empty path one to three blank modules, and shows each module in a
// window of its own. False means that no window was made: the file is open already, could not be
// loaded or held no module.
bool TMainForm::OpenModule(const QString& path, int count) {
  if (!path.isEmpty()) {
    for (TMDIChild* c : WindowList) {
      if (c->FileName == path) {
        ShowMessage(this, TMessageKind::kInformation, "Nebrix Tracker",
                    "Module " + Quoted(QFileInfo(path).fileName()) + "is already opened.");
        return false;
      }
    }
  }
  // Raised before the windows are made because their captions use it; the failing paths below take
  // it back so that no number is lost.
  ++NewModuleCounter;
  // A lone window is frameless and maximized by LayoutChildren; it has to become a normal one
  // before a second can stand beside it.
  if (WindowList.size() == 1 && count == 1)
    if (QMdiSubWindow* sub = SubWindowOf(WindowList.front())) sub->showNormal();
  CloseStartupModule();

  std::vector<std::unique_ptr<TModule>> modules;
  bool savePT3 = false;
  if (path.isEmpty()) {
    // The count is held to 1 to 3 because a group has at most three chips. Each blank module
    // starts with a single position that names pattern 0.
    for (int k = 0; k < std::clamp(count, 1, 3); ++k) {
      auto m = NewModule(Settings);
      m->NoteTable = static_cast<uint8_t>(DefaultTable);
      m->Positions.Length = 1;
      m->Positions.Value[0] = 0;
      ValidatePattern(*m, 0);
      modules.push_back(std::move(m));
    }
  } else {
    try {
      TLoadOptions options;
      options.settings = Settings;
      options.askYesNo = [this](const std::string& q) {
        return ShowMessage(this, TMessageKind::kQuestion, "Nebrix Tracker",
                           QString::fromStdString(q),
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
      };
      TLoadedModules loaded = LoadTrackerModule(path.toStdString(), options);
      savePT3 = loaded.savePT3;
      // Modules beyond the third are dropped, which keeps the partner loop below within its two
      // slots per window.
      for (auto& m : loaded.modules)
        if (modules.size() < 3) modules.push_back(std::move(m));
    } catch (const ELoadError& e) {
      ShowMessage(this, TMessageKind::kError, QString::fromStdString(e.Caption()),
                  QString::fromUtf8(e.what()));
      --NewModuleCounter;
      return false;
    }
    if (modules.empty()) {
      --NewModuleCounter;
      return false;
    }
  }

  std::vector<TMDIChild*> created;
  for (int k = 0; k < static_cast<int>(modules.size()); ++k) {
    TMDIChild* child = NewChildWindow(std::move(modules[k]), k);
    child->SetEnvelopeAsNote(WindowSettings.envelopeAsNote);
    if (!path.isEmpty()) {
      child->SetFileName(path, folders_.DemoFolder());
      child->SavedAsText = !savePT3;
    }
    created.push_back(child);
  }
  // A Turbo Sound group: each window knows its partners and its chip.
  if (created.size() > 1) {
    for (size_t k = 0; k < created.size(); ++k) {
      // Partners are entered in chip order, leaving out the window itself: of three windows the
      // second gets the first and the third. So slot 0 of every later window is chip 1, which
      // FileSave and FileSaveAs rely on.
      int p = 0;
      for (size_t j = 0; j < created.size(); ++j)
        if (j != k) created[k]->TSPartners[p++] = created[j];
      created[k]->ChipNumber = static_cast<int>(k) + 1;
      created[k]->SetCaption(created[k]->Caption() + QString(" (chip %1)").arg(k + 1));
    }
  }
  if (!path.isEmpty() && !created.front()->DemoSong) AddFileName(path);

  for (TMDIChild* c : created) {
    c->InitTrack();
    SubWindowOf(c)->show();
  }
  LayoutChildren();
  // New windows join at the right end, so the view is scrolled there once the layout has settled
  // the scroll bar's range.
  if (QScrollBar* h = area_->horizontalScrollBar(); h && h->isVisible()) h->setValue(h->maximum());
  // Set after the layout, so caption changes made while the windows were being built did not touch
  // the frame's title.
  for (TMDIChild* c : created) c->Ready = true;
  area_->setActiveSubWindow(SubWindowOf(created.front()));
  created.front()->Tracks()->setFocus();
  engine_->SetOpenWindowCount(static_cast<int>(WindowList.size()));
  UpdateActions();
  return true;
}

bool TMainForm::CreateChildWrapper(const QString& path) {
  if (!path.isEmpty() && !QFileInfo::exists(path)) {
    ShowMessage(this, TMessageKind::kWarning, "Can't open file", "File not found: " + Quoted(path));
    return false;
  }
  // Painting is held back until the windows are made and arranged, so the steps in between do not
  // flicker. An empty path asks for a blank module and skips the check above.
  area_->setUpdatesEnabled(false);
  bool ok = OpenModule(path, 1);
  area_->setUpdatesEnabled(true);
  return ok;
}

// Lets the next opened module take the place of the one opened at start-up. It is kept if the user
// has changed it or is playing it, and it then loses its mark, so later openings leave it alone
// too.
void TMainForm::CloseStartupModule() {
  if (WindowList.empty()) return;
  TMDIChild* first = WindowList.front();
  if (!first->StartupModule) return;
  if (first->Modified || (first->IsPlaying && playing_)) {
    first->StartupModule = false;
    return;
  }
  std::vector<TMDIChild*> group{first};
  for (TMDIChild* p : first->TSPartners)
    if (p) group.push_back(p);
  for (TMDIChild* c : group) {
    // Closing takes the window out of any layout made before it is really deleted.
    c->Closing = true;
    c->CloseQueryDone = true;
    c->Modified = false;
    if (QMdiSubWindow* sub = SubWindowOf(c)) {
      sub->close();
    }
  }
  // The windows go at once, so that the new window takes the place of the replaced one.
  for (TMDIChild* c : group) {
    // The frames are deleted later, from the event loop. Taken off the list now, these windows are
    // not counted by the opening in progress, and ChildDestroyed then finds them unlisted and
    // orders no further layout.
    WindowList.erase(std::remove(WindowList.begin(), WindowList.end(), c), WindowList.end());
  }
}

void TMainForm::ChildDestroyed(TMDIChild* child) {
  // Noted before the window is erased below: only a window that was still listed leaves a gap in
  // the row to be closed.
  const bool wasListed = std::find(WindowList.begin(), WindowList.end(), child) != WindowList.end();
  // The engine must not go on playing modules whose window is gone, so losing one member of the
  // playing set stops the whole set.
  if (std::find(playingSet_.begin(), playingSet_.end(), child) != playingSet_.end()) {
    engine_->Stop();
    playing_ = false;
    playingSet_.clear();
  }
  WindowList.erase(std::remove(WindowList.begin(), WindowList.end(), child), WindowList.end());
  // Partners still open would otherwise keep a pointer to the deleted window.
  for (TMDIChild* c : WindowList)
    for (auto& p : c->TSPartners)
      if (p == child) p = nullptr;
  setWindowTitle(kMainCaption);
  panels_[1]->clear();
  panels_[2]->clear();
  engine_->SetOpenWindowCount(static_cast<int>(WindowList.size()));
  // Delayed to the event loop, since the window and its frame are still in the middle of their
  // destruction. During shut-down no layout is wanted.
  if (!Closing && wasListed) QTimer::singleShot(0, this, [this] { LayoutChildren(); });
  UpdateActions();
}

void TMainForm::CloseChild(TMDIChild* child) {
  if (!child) return;
  std::vector<TMDIChild*> group{child};
  for (TMDIChild* p : child->TSPartners)
    if (p) group.push_back(p);
  // All windows of a group are asked before the first is closed, so one refusal leaves the whole
  // group open.
  for (TMDIChild* c : group)
    if (!c->MayClose(folders_.DemoFolder(), ProposalFolder())) return;
  for (TMDIChild* c : group) {
    c->CloseQueryDone = true;
    if (QMdiSubWindow* sub = SubWindowOf(c)) sub->close();
  }
}

// ---- Layout ----

void TMainForm::LayoutChildren() {
  // Arranges the open windows and then fits the frame around them: one window fills the area,
  // several stand in a row computed by ArrangeRow. The guard is needed because resizing the frame
  // and its windows from here leads back into resizeEvent.
  if (inLayout_) return;
  inLayout_ = true;
  std::vector<TMDIChild*> open;
  for (TMDIChild* c : WindowList)
    if (!c->Closing && SubWindowOf(c)) open.push_back(c);
  const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
  // What the frame needs beside the module area. With a frame of 900 and a viewport of 884 it is
  // 16, so a window 700 wide asks for a frame of 716.
  const int chromeWidth = width() - area_->viewport()->width();
  const bool maximized = isMaximized();

  // With no window open, the width of the last one still counts, so the frame does not jump when
  // everything is closed.
  int wantedClient = ChildAreaWidth;
  if (open.size() == 1) {
    TMDIChild* c = open.front();
    QMdiSubWindow* sub = SubWindowOf(c);
    sub->setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    sub->showMaximized();
    wantedClient = c->sizeHint().width();
    ChildAreaWidth = wantedClient;
    // A window that fills the frame lends the frame its caption.
    setWindowTitle(QString("%1 - [%2]").arg(kMainCaption, c->Caption()));
    ChildAreaHeight = area_->viewport()->height();
  } else if (open.size() > 1) {
    setWindowTitle(kMainCaption);
    const int usable = std::max(100, area_->viewport()->height() - kRowMargin);
    std::vector<TLayoutChild> boxes;
    for (TMDIChild* c : open) {
      QMdiSubWindow* sub = SubWindowOf(c);
      if (sub->isMaximized() || (sub->windowFlags() & Qt::FramelessWindowHint)) {
        // These windows were filling the area alone until now. Changing the flags hides a window,
        // so it has to be shown again afterwards.
        sub->setWindowFlags(Qt::SubWindow);
        sub->showNormal();
      }
      const QMargins m = sub->contentsMargins();
      const int frameW = sub->width() - sub->widget()->width();
      // The greater of two measures of the border is used: with a wanted width of 600, a measured
      // difference of 0 and margins of 4 on each side, the window gets 608.
      const int w = c->sizeHint().width() + std::max(frameW, m.left() + m.right());
      sub->resize(w, usable);
      boxes.push_back({sub->x(), w, false});
    }
    // The boxes are in the order of open, so the indices in row.order serve for both lists, and
    // lefts follows the new order.
    TRowLayout row = ArrangeRow(boxes, maximized, area_->viewport()->width());
    // Positions inside the area are relative to what its scroll bar shows.
    const int scroll =
        area_->horizontalScrollBar()->isVisible() ? area_->horizontalScrollBar()->value() : 0;
    std::vector<TMDIChild*> sorted;
    for (size_t i = 0; i < row.order.size(); ++i) {
      TMDIChild* c = open[row.order[i]];
      // A window with its left at 600 in the row goes to 400 when the area is scrolled by 200.
      SubWindowOf(c)->move(row.lefts[i] - scroll, 0);
      sorted.push_back(c);
    }
    // WindowList takes the row's order; windows being closed keep their place at the end.
    for (TMDIChild* c : WindowList)
      if (std::find(sorted.begin(), sorted.end(), c) == sorted.end()) sorted.push_back(c);
    // The new order has effects beyond the screen: the next song for "looping all" and the entries
    // of the Window menu follow it.
    WindowList = sorted;
    wantedClient = row.rowWidth;
    // The width of the leftmost window, not of the row, because CollectOptions stores a frame
    // width meant for a single module.
    ChildAreaWidth = boxes.empty() ? 0 : boxes[row.order[0]].width;
    ChildAreaHeight = usable;
  }

  if (!maximized && wantedClient > 0) {
    const int wanted = wantedClient + chromeWidth;
    TSpan span = FitFrameInWorkArea(x(), wanted, {work.x(), work.width()});
    // True when everything open is one song: a single window, or a group that accounts for every
    // window. Three windows with both partner slots filled give 1 + 2 = 3 and match; three windows
    // with one partner give 2 and do not.
    const bool oneSong =
        open.size() == 1 || (open.size() > 1 && open.size() <= 3 && open.front()->TSPartners[0] &&
                             open.size() == 1 + (open.front()->TSPartners[1] ? 2 : 1));
    // For one song the width is fixed by equal limits. Otherwise the frame may grow freely, with
    // the row's width, capped at the work area, as its least. The limits come before the resize,
    // which would otherwise be cut to the old ones.
    if (oneSong) {
      setMinimumWidth(span.width);
      setMaximumWidth(span.width);
    } else {
      setMaximumWidth(QWIDGETSIZE_MAX);
      setMinimumWidth(std::min(wanted, work.width()));
    }
    setMinimumHeight(kMinimumFrameHeight);
    if (span.x != x()) move(span.x, y());
    resize(span.width, std::max(height(), kMinimumFrameHeight));
  } else if (open.empty()) {
    // Reached without windows when the frame is maximized or no width was ever set; the limits
    // left by an earlier song are lifted.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
  for (TMDIChild* c : open) c->Tracks()->Repaint();
  inLayout_ = false;
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The windows follow the frame's height.
  if (!inLayout_ && area_->viewport()->size() != lastClientSize_) {
    lastClientSize_ = area_->viewport()->size();
    QTimer::singleShot(0, this, [this] { LayoutChildren(); });
  }
}

// ---- Recent files, demo songs, dropped files ----

void TMainForm::AddFileName(const QString& path) {
  RecentFiles.AddFileName(path.toStdString());
  UpdateRecentMenu();
}

void TMainForm::UpdateRecentMenu() {
  for (int i = 0; i < kRecentFileSlots; ++i) {
    const std::string caption = RecentFiles.Caption(i);
    recentActions_[i]->setText(QString::fromStdString(caption));
    recentActions_[i]->setVisible(!caption.empty());
  }
  // Entries fill from the top, so an empty first slot means an empty list, and the separator would
  // stand alone.
  recentSeparator_->setVisible(recentActions_[0]->isVisible());
}

void TMainForm::OpenRecent(int index) {
  const std::string& entry = RecentFiles.Entries()[index];
  if (entry.empty()) return;
  // The path is copied before opening, since opening the file enters it in the list again and can
  // move the slots. A file that no longer exists is passed over without a message.
  const QString path = QString::fromStdString(entry);
  if (QFileInfo::exists(path)) CreateChildWrapper(path);
}

void TMainForm::OpenDemosong(const QString& path) {
  // The old value is restored because a caller may already have the flag set.
  const bool suppressed = RecentFiles.SuppressRecent;
  RecentFiles.SuppressRecent = true;
  CreateChildWrapper(path);
  RecentFiles.SuppressRecent = suppressed;
}

void TMainForm::HandleDroppedFiles(const std::vector<std::string>& files) {
  TDroppedFiles sorted = SortDroppedFiles(files);
  for (const auto& f : sorted.modules) OpenModule(QString::fromStdString(f), 1);
  if (!sorted.theme.empty()) ImportThemeFile(QString::fromStdString(sorted.theme));
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
  HandleDroppedFiles(files);
  event->acceptProposedAction();
}

// ---- File commands ----

void TMainForm::FileNew() {
  // A new module is meant to stand beside the open one, so the front window loses its start-up
  // mark and CloseStartupModule will not replace it.
  if (!WindowList.empty()) WindowList.front()->StartupModule = false;
  CreateChildWrapper(QString());
}

void TMainForm::FileOpen() {
  QString folder = ProposalFolder();
  const QString filters =
      "All supported files (*.nx2 *.pt3 *.pt2 *.stc *.stp *.sqt *.asc *.psc *.fls *.pt1 *.gtr "
      "*.ftc *.fxm *.ay *.psm *.txt);;"
      "Nebrix Tracker module (*.nx2);;Nebrix Tracker old module (*.txt);;"
      "Pro Tracker 3.xx files (*.pt3);;Pro Tracker 2.xx files (*.pt2);;"
      "Sound Tracker 1.x compiled files (*.stc);;Sound Tracker Pro compiled files (*.stp);;"
      "SQ-Tracker compiled files (*.sqt);;ASC Sound Master compiled files (*.asc);;"
      "Pro Sound Creator files (*.psc);;Flash Tracker files (*.fls);;"
      "Pro Tracker 1.xx files (*.pt1);;Global Tracker 1.x (*.gtr);;Fast Tracker (*.ftc);;"
      "FXM and AY files (*.fxm *.ay);;Pro Sound Maker files (*.psm)";
  QStringList files = QFileDialog::getOpenFileNames(this, "Open module(s):", folder, filters);
  if (files.isEmpty()) return;
  // At most 17 files are taken. They are opened from the last to the first, so the first of them
  // is opened last and ends up active.
  const int n = std::min<int>(static_cast<int>(files.size()), 17);
  area_->setUpdatesEnabled(false);
  for (int i = n - 1; i >= 0; --i) OpenModule(files[i], 1);
  area_->setUpdatesEnabled(true);
}

// A group is saved from the window of its first chip. The loop gets there in one step, as slot 0
// of chips 2 and 3 holds chip 1, and it stops at an empty slot.
void TMainForm::FileSave() {
  TMDIChild* c = ActiveChild();
  if (!c) return;
  while (c->ChipNumber != 1 && c->TSPartners[0]) c = c->TSPartners[0];
  c->ProposalFolder = ProposalFolder();
  c->SaveModule(folders_.DemoFolder(), ProposalFolder());
  UpdateActions();
}

void TMainForm::FileSaveAs() {
  TMDIChild* c = ActiveChild();
  if (!c) return;
  while (c->ChipNumber != 1 && c->TSPartners[0]) c = c->TSPartners[0];
  c->SaveModuleAs(folders_.DemoFolder(), ProposalFolder());
  UpdateActions();
}

void TMainForm::FileClose() {
  CloseChild(ActiveChild());
}

// Brings the state of the commands in line with the open windows, playback, export and focus. It
// is called from many places and after each key release, so it just reads state and sets actions,
// and repeated calls do no harm.
void TMainForm::UpdateActions() {
  const bool any = !WindowList.empty();
  const bool free = !ExportInProgress;
  TMDIChild* a = ActiveChild();
  bool modified = a && a->Modified;
  // A group is saved as a whole, so a change in a partner also makes Save available in the active
  // window.
  if (a)
    for (TMDIChild* p : a->TSPartners) modified = modified || (p && p->Modified);
  Action("FileNew1")->setEnabled(free);
  Action("FileOpen1")->setEnabled(free);
  Action("FileClose1")->setEnabled(any && free);
  Action("FileSave1")->setEnabled(any && free && modified);
  Action("FileSaveAs1")->setEnabled(any && free);
  Action("SaveAsTemplate")->setEnabled(any && free);
  Action("SaveAsTemplate")->setVisible(any);
  Action("JoinTracks")->setVisible(WindowList.size() >= 2);
  const bool inGroup = a && a->TSPartners[0];
  Action("SaveAsTwoModules")->setVisible(inGroup);
  Action("SaveAsTwoModules")
      ->setText(inGroup && a->TSPartners[1] ? "Save As 3 modules.." : "Save As 2 modules..");
  const bool canPlay = any && free && engine_->Available();
  for (const char* n : {"PlayStop", "PlayFromLine", "Play1", "PlayPatFromLine", "PlayPat", "Stop"})
    Action(n)->setEnabled(canPlay);
  const bool activePlays = a && a->IsPlaying && playing_;
  Action("PlayStop")
      ->setIcon(style()->standardIcon(activePlays ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
  // Cut and copy need a selection in a text field; paste needs a text field. The pattern
  // editor's blocks come with its editing commands.
  QWidget* focus = QApplication::focusWidget();
  auto* line = qobject_cast<QLineEdit*>(focus);
  auto* text = qobject_cast<QTextEdit*>(focus);
  const bool selection =
      (line && line->hasSelectedText()) || (text && text->textCursor().hasSelection());
  Action("EditCut1")
      ->setEnabled(selection && !(line && line->isReadOnly()) && !(text && text->isReadOnly()));
  Action("EditCopy1")->setEnabled(selection);
  Action("EditPaste1")->setEnabled((line && !line->isReadOnly()) || (text && !text->isReadOnly()));
  for (QAction* r : recentActions_)
    if (r) r->setEnabled(free);
  demoMenu_->setEnabled(free);
}

void TMainForm::ShowReadouts(TMDIChild* child) {
  panels_[1]->setText(child->CountsReadout());
  panels_[2]->setText(child->TimesReadout());
}

// ---- Play commands ----

std::vector<TMDIChild*> TMainForm::PlayingSetOf(TMDIChild* active) const {
  // The active window comes first, then its partners. HandlePlayingLine depends on this order to
  // turn a chip number into a window.
  std::vector<TMDIChild*> set;
  if (!active) return set;
  set.push_back(active);
  for (TMDIChild* p : active->TSPartners)
    if (p) set.push_back(p);
  return set;
}

bool TMainForm::SomethingPlays() const {
  // The flag covers playing started by this form, the engine's answer any other sound; the play
  // commands have to stop either before they start.
  return playing_ || engine_->IsPlaying();
}

bool TMainForm::NoPatterns() const {
  TMDIChild* a = ActiveChild();
  return !a || !TPlaybackControl::HasPositions(a);
}

void TMainForm::DisableControls(bool lockEditor) {
  playingSet_ = PlayingSetOf(ActiveChild());
  for (TMDIChild* c : playingSet_) c->DisableForPlay(lockEditor);
}

void TMainForm::RestoreControls() {
  playing_ = false;
  // Goes over all windows, not only the playing set, so the active window may have changed since
  // the start without leaving another locked.
  for (TMDIChild* c : WindowList) c->RestoreAfterPlay();
  playingSet_.clear();
  UpdateActions();
}

void TMainForm::ScrollToPlayingWindow(TMDIChild* child) {
  QMdiSubWindow* sub = SubWindowOf(child);
  QScrollBar* h = area_->horizontalScrollBar();
  if (!sub || !h || !h->isVisible()) return;
  const QRect view = area_->viewport()->rect();
  if (view.contains(sub->geometry())) return;
  // The leftmost window is shown by going fully left; another is centred. With a view 1000 wide,
  // centre 499, and a window centred at 1099, the bar moves on by 600.
  if (child == WindowList.front())
    h->setValue(h->minimum());
  else
    h->setValue(h->value() + sub->geometry().center().x() - view.center().x());
  sub->raise();
}

// The common start of the play commands, called once any earlier playing has ended. The playing
// set, the mode and the flag are ready before the engine starts, because the handlers of its
// notices read them. If the engine refuses, RestoreControls undoes all of it.
bool TMainForm::StartPlay(TPlayRequest request, bool modulePlay) {
  TMDIChild* a = ActiveChild();
  if (!a) return false;
  ScrollToPlayingWindow(a);
  DisableControls(true);
  playMode_ = modulePlay ? kPlayPositions : kPlayPattern;
  a->Tracks()->View().CollapseSelection();
  playing_ = true;
  if (!engine_->Start(request, a)) {
    RestoreControls();
    return false;
  }
  UpdateActions();
  return true;
}

void TMainForm::Play1() {
  TMDIChild* a = ActiveChild();
  if (!a || ExportInProgress || a->Module()->Positions.Length <= 0) return;
  // The old playing is ended completely before the new one begins, since StartPlay replaces
  // playingSet_ and the former windows have to be unlocked first.
  if (SomethingPlays()) {
    engine_->Stop();
    RestoreControls();
  }
  if (NoPatterns()) return;
  a->SelectPosition(0);
  StartPlay(TPlayRequest::kFromStart, true);
}

void TMainForm::PlayPat() {
  TMDIChild* a = ActiveChild();
  if (!a || ExportInProgress) return;
  if (SomethingPlays()) {
    engine_->Stop();
    RestoreControls();
  }
  if (NoPatterns()) return;
  ValidatePattern(*a->Module(), a->PatternNumber);
  StartPlay(TPlayRequest::kPatternFromStart, false);
}

void TMainForm::PlayPatFromLine() {
  TMDIChild* a = ActiveChild();
  if (!a || ExportInProgress) return;
  // Ignored while a module or pattern plays; a held line is just a preview and gives way.
  if (playing_ && engine_->PlayMode() != kPlayHeldLine) return;
  if (SomethingPlays()) {
    engine_->Stop();
    RestoreControls();
  }
  if (NoPatterns()) return;
  ValidatePattern(*a->Module(), a->PatternNumber);
  StartPlay(TPlayRequest::kPatternFromLine, false);
}

void TMainForm::PlayFromLine() {
  TMDIChild* a = ActiveChild();
  if (!a || ExportInProgress) return;
  // Differs from the pattern command: only playing in the active window blocks it. If another
  // window plays, that one is stopped and this one takes over.
  if (playing_ && engine_->PlayMode() != kPlayHeldLine && a->IsPlaying) return;
  if (SomethingPlays()) {
    engine_->Stop();
    RestoreControls();
  }
  if (NoPatterns()) return;
  StartPlay(TPlayRequest::kFromLine, true);
}

void TMainForm::PlayStop() {
  TMDIChild* a = ActiveChild();
  if (!a || ExportInProgress) return;
  const int page = a->Pages()->currentIndex();
  if (page == 1 || page == 2) return;  // the sample and ornament test lines come with their editors
  const bool plays = SomethingPlays();
  // Without patterns there is nothing to start, but stopping what plays elsewhere must still work.
  if (NoPatterns() && !plays) return;
  if (plays) {
    // Read before RestoreControls resets the windows. If the active window was playing, the
    // command means stop and ends here; if another was, playing moves over to the active one.
    const bool activeWasPlaying = a->IsPlaying;
    engine_->Stop();
    RestoreControls();
    if (activeWasPlaying) return;
  }
  if (NoPatterns()) return;
  StartPlay(TPlayRequest::kFromSelectedPosition, true);
}

void TMainForm::Stop() {
  if (SomethingPlays()) {
    engine_->Stop();
    RestoreControls();
  }
}

// The two looping modes exclude each other: turning one on turns the other off, while turning one
// off leaves both off. The ticks are set from the flags, because the click has already flipped the
// action's own.
void TMainForm::ToggleLooping() {
  LoopOne = !LoopOne;
  if (LoopOne) LoopAll = false;
  Action("ToggleLooping")->setChecked(LoopOne);
  Action("ToggleLoopingAll")->setChecked(LoopAll);
  engine_->SetLooping(LoopOne, LoopAll);
}

void TMainForm::ToggleLoopingAll() {
  LoopAll = !LoopAll;
  if (LoopAll) LoopOne = false;
  Action("ToggleLooping")->setChecked(LoopOne);
  Action("ToggleLoopingAll")->setChecked(LoopAll);
  engine_->SetLooping(LoopOne, LoopAll);
}

void TMainForm::SetEmulatingChip(int chip) {
  // Any value but 1 counts as 2, so the button text and the engine have just two cases. The engine
  // is told by the callers, not here.
  ChipType = chip == 1 ? 1 : 2;
  chipButton_->setText(ChipType == 1 ? "AY" : "YM");
}

void TMainForm::ToggleChip() {
  SetEmulatingChip(ChipType == 1 ? 2 : 1);
  engine_->SetChipType(ChipType);
}

void TMainForm::SetChannelsAllocation(int index) {
  // The index may come from the configuration file, so it is limited to the table before use.
  // WindowSettings passes the mapping to windows opened later, the loop to those already open.
  ChanAllocIndex = std::clamp(index, 0, kChannelMappingCount - 1);
  const TChannelMapping& m = kChannelMappings[ChanAllocIndex];
  mappingButton_->setText(m.caption);
  WindowSettings.channelAllocation = m.channels;
  for (TMDIChild* c : WindowList) c->SetChannelAllocation(m.channels);
}

void TMainForm::ToggleChanAlloc() {
  setUpdatesEnabled(false);
  SetChannelsAllocation(NextChannelMapping(ChanAllocIndex));
  setUpdatesEnabled(true);
  engine_->SetChannelMapping(ChanAllocIndex);
}

void TMainForm::SetGlobalVolume(int volume) {
  GlobalVolume = std::clamp(volume, 0, 64);
  // Moving the slider calls this method again, and that call finds the values equal and goes no
  // deeper. A volume of 80 becomes 64, the slider goes to 64, and the inner call stops there.
  if (volumeSlider_->value() != GlobalVolume) volumeSlider_->setValue(GlobalVolume);
  engine_->SetGlobalVolume(GlobalVolume);
}

// ---- Notices of the playback side ----

void TMainForm::PlayingLine(int chip, uint32_t packed) {
  // Queued, so that the work is done in the form's own thread whichever thread the engine calls
  // from. The values are copied into the call.
  QMetaObject::invokeMethod(
      this, [this, chip, packed] { HandlePlayingLine(chip, packed); }, Qt::QueuedConnection);
}

void TMainForm::PlayingCouldNotStart(const std::string& message) {
  // Converted to a string of its own first, because the caller's message may be gone when the
  // queued call runs.
  QString text = QString::fromStdString(message);
  QMetaObject::invokeMethod(
      this, [this, text] { HandlePlayingCouldNotStart(text); }, Qt::QueuedConnection);
}

void TMainForm::OutputFinished() {
  QMetaObject::invokeMethod(
      this, [this] { HandleOutputFinished(); }, Qt::QueuedConnection);
}

void TMainForm::HandlePlayingLine(int chip, uint32_t packed) {
  // Queued notices can arrive after playing has stopped, so each is checked against the current
  // state: flag, chip number and pattern number. With two windows playing, only chips 1 and 2 are
  // accepted.
  if (!playing_ || engine_->PlayMode() == kPlayHeldLine) return;
  if (chip < 1 || chip > static_cast<int>(playingSet_.size())) return;
  TMDIChild* w = playingSet_[chip - 1];
  const int position = PlayingPosition(packed), pattern = PlayingPattern(packed),
            line = PlayingLineOf(packed);
  if (pattern >= kMaxPatterns) return;
  // The window shows this line already, so the redraw is saved.
  if (position == w->PositionNumber && pattern == w->PatternNumber && line == w->CurrentLine())
    return;
  w->ShowPlayingLine(position, line, pattern, playMode_ == kPlayPattern);
}

void TMainForm::HandlePlayingCouldNotStart(const QString& message) {
  // The windows are unlocked before the message, which waits for the user. An empty message just
  // ends the playing state.
  RestoreControls();
  if (!message.isEmpty()) ShowMessage(this, TMessageKind::kError, "Nebrix Tracker", message);
}

void TMainForm::HandleOutputFinished() {
  engine_->FinishOutput();
  // Remembered now, since RestoreControls empties the playing set.
  TMDIChild* finished = playingSet_.empty() ? nullptr : playingSet_.front();
  RestoreControls();
  if (LoopAll && WindowList.size() > 1 && finished) {
    auto it = std::find(WindowList.begin(), WindowList.end(), finished);
    // Goes round at the end: after index 2 of 3 windows comes (2 + 1) % 3 = 0. A window no longer
    // listed leads to the first one. It must be made active before Play1, which plays the active
    // window.
    size_t next = it == WindowList.end() ? 0 : (it - WindowList.begin() + 1) % WindowList.size();
    area_->setActiveSubWindow(SubWindowOf(WindowList[next]));
    Play1();
  }
}

// ---- Shut-down and failures ----

void TMainForm::closeEvent(QCloseEvent* event) {
  // Every window is asked before anything is shut down, so a refusal leaves the program running as
  // it was.
  for (TMDIChild* c : WindowList) {
    if (!c->MayClose(folders_.DemoFolder(), ProposalFolder())) {
      event->ignore();
      return;
    }
  }
  Closing = true;
  for (TMDIChild* c : WindowList) c->CloseQueryDone = true;
  engine_->Stop();
  playing_ = false;
  // Collected while the frame and the tool bar still show their final state, since the geometry
  // and the visible groups are read from them.
  CollectOptions();
  SaveOptions(options_, folders_.AppDataDir.toStdString());
  event->accept();
}

void TMainForm::UnexpectedError() {
  // Sound ends before the backups are written and the message waits for an answer. Only windows
  // with a backup pending are written.
  engine_->Stop();
  playing_ = false;
  for (TMDIChild* c : WindowList)
    if (c->BackupPending) c->SaveModuleBackup();
  ShowMessage(this, TMessageKind::kError, "Nebrix Tracker",
              "Application error occured. Backup file saved.");
  Closing = true;
  for (TMDIChild* c : WindowList) c->CloseQueryDone = true;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // In a text field only Esc is a command key.
    auto* key = static_cast<QKeyEvent*>(event);
    if (IsTextField(QApplication::focusWidget()) && key->key() != Qt::Key_Escape) {
      // Accepting this event tells Qt that the focused field wants the key itself, so Space types
      // a blank instead of starting playback. It returns false because the field still has to
      // receive the event.
      event->accept();
      return false;
    }
  }
  if (watched == panels_[1] && event->type() == QEvent::MouseButtonDblClick) {
    QApplication::clipboard()->setText(panels_[1]->text());
    return true;
  }
  // The event type first: the filter also sees events while the area is being destroyed, when
  // its viewport() may no longer be called.
  if (event->type() == QEvent::MouseButtonDblClick && watched == area_->viewport() &&
      WindowList.empty()) {
    FileOpen();
    return true;
  }
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonRelease ||
      event->type() == QEvent::KeyRelease)
    if (watched->isWidgetType()) QTimer::singleShot(0, this, [this] { UpdateActions(); });
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace nebrix
