# Sets <variable> to <text> as one word of a POSIX shell script: in single quotes, each single
# quote inside written as '\''. Generated scripts name every path this way, so a folder with a
# space, a quote or a "*" in its name stays one word, and in a case pattern matches only itself.
#   ormiva_shell_quote(<variable> <text>)
function(ormiva_shell_quote variable text)
  string(REPLACE "'" "'\\''" quoted "${text}")
  set(${variable} "'${quoted}'" PARENT_SCOPE)
endfunction()
