; The gold battle's guest run: the drop call at $C4:36E8 between the passes
; at $C4:36E6 and $C4:36EB. Reset turns the hyper setting on in battle, marks
; seat 1 beaten by seat 0 ($C4:3791 with $A1 = 0), then runs the drop code
; for seat 1 (its call must be skipped) and for seat 2 (it must run): the
; drop routine counts its calls in $0230.
.include "tests/game/support/programs/plugin_rom.inc"

rom_start
        place $C048C4
        .byte 10                    ; the settings count
        place $C08000
reset:
        guest_native_start
        stz $4200
        lda #$40
        sta $7E625D                 ; bank $7E: above the first 8 KiB
        lda #1
        sta $1D1A
        stz $0230
        lda #1
        sta $8D
        stz $A1
        jsl $C43791
        jsl $C436E0
        lda #2
        sta $8D
        jsl $C436E0
spin:   bra spin
nmi:    rti
        rom_vectors reset, nmi

        place $C436E0
        .res 6, $EA                 ; to $C4:36E6
        nop
        nop
        jsr $37CD                   ; $C4:36E8, the drop call
        rtl                         ; $C4:36EB
        place $C43791
        rtl
        place $C437CD
        inc $0230                   ; the drop
        rts
        place $C69175
        .byte $5D, $5D, $62, $6D, $10, $8A
        place $C692D8
        .byte $5D, $5D, $62, $6D, $18, $86
