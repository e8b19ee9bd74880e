module kdtest

go 1.19
