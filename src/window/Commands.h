#pragma once

namespace tw {

// Command numbers of the main window's menus, as stored menu resources and the
// tray menu know them.
enum Command : int {
    CmdLanguageSelection = 32771,
    CmdStartSynchronization = 32772,
    CmdExit = 32773,
    CmdMinimizeToTray = 32774,
    CmdShowHelp = 32778,
    CmdWebsite = 32779,
    CmdAbout = 32780,
    CmdTrayRestore = 32781,
    CmdTrayExit = 32782,
    CmdOptions = 32783,
    CmdShowHistory = 32784,
    CmdClearHistory = 32785,
    CmdSynchronizationCheck = 32786,
    CmdPrintHistory = 32787,
    CmdOpenProject = 32788,
    CmdSaveProject = 32789,
    CmdSaveProjectAs = 32790,
    CmdFolder1Master = 32791,
    CmdFolder2Master = 32792,
    CmdRemoveMaster = 32793,
    CmdUndoLastRun = 32794,
    CmdShowVersions = 32795,
    CmdTrayUndoLastRun = 32796,
    CmdTraySynchronize = 32797,
    CmdEditPair = 32798,
};

} // namespace tw
