// Puts the codec modules into their entries of btui_av_file_if_tbl: WAV (0), SBC (1), MPEG audio
// (2), AAC (5) and tag 37 (6). Nothing in the service calls it yet: the test-file streaming is
// started by the AV source menus, and the nodes and tests that stream test files call it.
#pragma once

void btui_av_codec_modules_install();
