// Headers every test, bench and fuzz program reads, compiled once per set of
// programs: the core's set and Qt Test, and the screens' set for the programs
// that link them.
#pragma once

#include "precompiled_core.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef QT_WIDGETS_LIB
#include "precompiled_ui.h"
#endif
