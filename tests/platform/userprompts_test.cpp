// Folivo — multi-page TIFF editor.
// The extension a save dialog supplies for each type of a filter.
#include "platform/widgets/userprompts.h"

#include <gtest/gtest.h>

using namespace folivo;

// The filter alternates description and pattern fields separated by '|', and Index counts types
// from 1. Index 0 or past the end gives empty, a type with several patterns gives its first
// ("jpeg"), and wildcard or empty patterns give empty.
TEST(UserPromptsTest, FilterExtensionIsTheTypesFirstPattern) {
  const QString save =
      QString::fromUtf8("多页面TIFF文件 (*.tif)|*.tif|Adobe PDF文档 (*.pdf)|*.pdf");
  const QString mixed = "Images|*.jpeg;*.jpg|All|*.*|Odd|*.j?g|None|";
  struct TCase {
    const QString* Filter;
    int Index;
    const char* Want;
  };
  const TCase cases[] = {{&save, 1, "tif"},   {&save, 2, "pdf"}, {&save, 0, ""},  {&save, 3, ""},
                         {&mixed, 1, "jpeg"}, {&mixed, 2, ""},   {&mixed, 3, ""}, {&mixed, 4, ""}};
  for (const TCase& c : cases)
    EXPECT_EQ(FilterExtension(*c.Filter, c.Index), QString(c.Want))
        << c.Filter->toStdString() << " " << c.Index;
}

// A description that already ends in its patterns is left alone; otherwise the patterns are
// appended in parentheses, with ';' replaced by a space.
TEST(UserPromptsTest, FilterToQtShowsPatternsOnce) {
  EXPECT_EQ(FilterToQt(QString::fromUtf8(
                "多页面TIFF文件 (*.tif)|*.tif|JPEG Bitmap (JPG)|*.jpg|Images|*.png;*.gif")),
            (QStringList{QString::fromUtf8("多页面TIFF文件 (*.tif)"), "JPEG Bitmap (JPG) (*.jpg)",
                         "Images (*.png *.gif)"}));
}
