# Cases that drive the whole display run alone (see tests/CMakeLists.txt).
set(serial_tests WindowNative.DemoWindowOpensRendersAndTakesInput WindowFileChooserTest.EscapeCancels
    WindowClipboardTest.RoundTripThroughGtk WindowNative.FirstPictureBeforeTheContextAndTheFirstFrameKeepsIt)
