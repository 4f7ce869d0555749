#pragma once

class QHBoxLayout;
class QLayout;

// A row that centres `content` between two equal flexible spacers.
QHBoxLayout* centredRow(QLayout* content);
