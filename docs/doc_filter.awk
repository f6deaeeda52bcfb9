# SPDX-License-Identifier: Apache-2.0
# Lets Doxygen read the headers' plain comments as documentation, so that
# the headers keep one comment style: the comment that opens a file
# describes the file, and a comment on lines of its own describes what
# follows it. Line numbers stay as they are.
function flush() {
  if (held != "") print held
  held = ""
}
# The opening comment: its lines are held back one by one so that the last
# can be marked as the file's description.
opening && /^\/\// { flush(); sub(/^\/\//, "///"); held = $0; next }
opening { opening = 0; if (held != "") held = held " \\file"; flush() }
NR == 1 && /^\/\// { opening = 1; sub(/^\/\//, "///"); held = $0; next }
/^ *\/\/ (IWYU|NOLINT)/ { print; next }
/^ *\/\/( |$)/ { sub(/\/\//, "///"); print; next }
{ print }
END { flush() }
