; The kit's own guest program: reset calls a stub game routine at $C5:1000
; (which counts in $0100), then a second at $C5:2000 (which stores $5A in
; $0101); a test's pre-opcode hook at $C5:1000 may send the first call to
; $C5:3000 (which stores $33 in $0102) instead.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C08000
reset:
        guest_native_start
        stz $4200
        stz $0100
        stz $0101
        stz $0102
        jsl $C51000
        jsl $C52000
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi  ; bank $C0 ends here

        place $C51000
        inc $0100               ; a stub routine: count and return
        rtl
        place $C52000
        lda #$5A
        sta $0101
        rtl
        place $C53000
        lda #$33
        sta $0102
        rtl

