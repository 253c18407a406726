// Headers nearly every screen source reads: the core's set and the Qt Widgets
// and painting classes the screens are made of. The screen tests precompile
// them (tests/precompiled_tests.h).
#pragma once

#include "precompiled_core.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
