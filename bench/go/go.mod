module kdbench

go 1.19
