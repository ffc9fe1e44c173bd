// What the GUI tests share: the Qt application, offscreen pictures, and the
// sample catalogue opened as the browser opens it.
#pragma once

#include <QApplication>
#include <QImage>
#include <QSet>
#include <filesystem>
#include <string>

#include "DBTables.h"

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

inline std::string SampleFolder() { return std::string(SAMPLE_DIR) + "/sound"; }

inline void OpenSample(TwwTable& table) {
  Session().AddPassword("plinth");
  table.SetDatabaseName(SampleFolder());
  table.SetTableName("noisebin.db");
  table.SetReadOnly(true);
  table.Open();
}

inline std::string Title(TDataSet& table) { return table.FieldByName("TITLE").AsString(); }

// More than one colour in an offscreen picture of the widget.
inline int DistinctColours(QWidget& w) {
  const QImage image = w.grab().toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < 3; y += 2)
    for (int x = 0; x < image.width() && colours.size() < 3; x += 2) colours.insert(image.pixel(x, y));
  return int(colours.size());
}
