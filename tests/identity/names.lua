-- Prints "name differs" (1 or 0) for each row of the identity table.
for _, row in ipairs(dofile(arg[1])) do
    print(row.name, row.differs and 1 or 0)
end
