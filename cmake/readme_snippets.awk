# SPDX-License-Identifier: Apache-2.0
# Writes each code block of a Markdown file that follows a line
#   <!-- snippet: NAME -->
# to the file NAME in the folder `out` (awk -v out=DIR), so that what the
# README shows is what a test builds.
/^<!-- snippet: [^ ]+ -->$/ { name = $3; next }
name != "" && !inside && /^```/ { inside = 1; file = out "/" name; printf "" > file; next }
inside && /^```/ { close(file); inside = 0; name = ""; next }
inside { print > file }
