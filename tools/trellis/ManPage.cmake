# Makes the manual page trellis.1 from the text of --help (Help.txt): its usage line
# is the synopsis, and the whole text, line for line, is the description, in no-fill
# mode so that the page reads as --help does.
#   cmake -DHELP=Help.txt -DOUTPUT=trellis.1 -DVERSION=x.y.z -P ManPage.cmake
file(READ "${HELP}" help)
string(REGEX MATCH "^usage: [^\n]*" usage "${help}")
string(REGEX REPLACE "^usage: " "" usage "${usage}")
# Backslashes first, then the lines that roff would take for requests.
string(REPLACE "\\" "\\e" text "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
file(WRITE "${OUTPUT}" ".TH TRELLIS 1 \"\" \"trellis ${VERSION}\" \"User Commands\"
.SH NAME
trellis \\- read, query, edit and check JSON documents
.SH SYNOPSIS
${usage}
.SH DESCRIPTION
.nf
${text}.fi
")
