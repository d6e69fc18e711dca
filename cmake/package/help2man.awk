# A tool's --help laid out as help2man reads it: "Usage:" and "or:" lines,
# prose in paragraphs of its own, option and exit-code lines as they are, and
# "exit status:" as a section heading.
NR == 1 && sub(/^usage: /, "Usage: ") { prog = $2; print; next }
NR > 1 && !body && $1 == prog { sub(/^ +/, ""); print "  or: " $0; next }
/^[a-z][a-z ]*:$/ { body = 1; print ""; print toupper(substr($0, 1, 1)) substr($0, 2); prose = item = 0; next }
/^ +(-|[0-9])/ || (item && /^     +[^ ]/) { body = 1; if (prose) print ""; prose = 0; item = 1; print; next }
{ body = 1; item = 0; if (!prose) print ""; prose = 1; sub(/^ +/, ""); print }
