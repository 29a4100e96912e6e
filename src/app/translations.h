#pragma once

class QCoreApplication;

// Loads Qt's own German texts (standard buttons, file dialogs, their
// questions), so that they read like the rest of the window. Returns false
// when they are not installed; the window then shows Qt's English ones.
bool LoadGermanQtTranslations(QCoreApplication *app);
