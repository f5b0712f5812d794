# Why R cannot call ZORVEKA through .C (docs/without-zorveka.md): .C passes a
# character vector as a char**, so OpenWrite takes the bytes of a pointer as
# the file name, and .C returns only its arguments, never the handle.
#
# usage: Rscript r_dot_c_open_write.R LIBRARY
library_path <- commandArgs(trailingOnly = TRUE)[1]
folder <- tempfile("dot-c-")
dir.create(folder)
setwd(folder)
dyn.load(library_path)
result <- .C("OpenWrite", "f.bin")
made <- list.files(all.files = TRUE, no.. = TRUE)
# The name is a pointer's bytes up to the first zero: usually one odd file
# appears; no file at all when those bytes hold a '/'.
stopifnot(!file.exists("f.bin"), length(made) <= 1, identical(result, list("f.bin")))
cat(sprintf(".C(\"OpenWrite\", \"f.bin\") made no f.bin but %d file(s) named by other bytes (%s), and returned only its argument\n",
            length(made), paste(vapply(made, function(n) paste(as.character(charToRaw(n)), collapse = " "), ""),
                                 collapse = "; ")))
unlink(folder, recursive = TRUE)
