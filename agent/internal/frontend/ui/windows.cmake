tovc_library(ui SOURCES ui_windows.cpp consent_windows.cpp about_windows.cpp win32_windows.cpp
  DEPS tovc_base tovc_consent tovc_notices)
target_link_libraries(tovc_ui PUBLIC user32 gdi32 comdlg32 ole32)

# Drives the real windows on the shared Wine display; saves screenshots of the
# main and the consent window in the build folder.
tovc_test(ui_windows_test LABELS ui wine SOURCES ui_windows_test.cpp DEPS tovc_ui tovc_png
  ENV TOVC_UI_SHOTS=${CMAKE_CURRENT_BINARY_DIR} TIMEOUT 180)
tovc_with_notices(ui_windows_test)
